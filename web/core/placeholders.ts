// Pictures drawn in SVG for the sign-in screen's mosaic.

export function svgDataUrl(svg: string): string {
  return `data:image/svg+xml;utf8,${encodeURIComponent(svg)}`;
}

export function productPlaceholder(hue: number, accent: string): string {
  return svgDataUrl(`<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600" viewBox="0 0 800 600">
<defs>
<linearGradient id="bg" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="hsl(${hue},18%,95%)"/><stop offset="1" stop-color="hsl(${hue},14%,84%)"/></linearGradient>
<linearGradient id="body" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${accent}"/><stop offset="1" stop-color="#1b1b24" stop-opacity="0.55"/></linearGradient>
</defs>
<rect width="800" height="600" fill="url(#bg)"/>
<ellipse cx="400" cy="470" rx="230" ry="46" fill="#ffffff"/>
<ellipse cx="400" cy="462" rx="230" ry="40" fill="#fafafa" stroke="#e6e6ea" stroke-width="2"/>
<path d="M250 430 C250 360 300 300 360 280 L470 240 C520 222 560 250 560 300 L560 420 C560 440 545 450 525 450 L275 450 C258 450 250 442 250 430 Z" fill="url(#body)"/>
<rect x="245" y="432" width="322" height="22" rx="11" fill="#f4f1ec"/>
<path d="M300 330 C340 300 420 268 500 262" fill="none" stroke="#ffffff" stroke-opacity="0.8" stroke-width="8" stroke-linecap="round"/>
</svg>`);
}

export function portraitPlaceholder(): string {
  return svgDataUrl(`<svg xmlns="http://www.w3.org/2000/svg" width="800" height="800" viewBox="0 0 800 800">
<defs><linearGradient id="bg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#f7d9c4"/><stop offset="1" stop-color="#e7b89c"/></linearGradient></defs>
<rect width="800" height="800" fill="url(#bg)"/>
<path d="M160 800 C170 650 270 590 400 590 C530 590 630 650 640 800 Z" fill="#2b2730"/>
<rect x="355" y="480" width="90" height="130" rx="40" fill="#e0a585"/>
<ellipse cx="400" cy="390" rx="130" ry="160" fill="#eab394"/>
<path d="M268 380 C258 250 330 200 400 200 C480 200 548 250 532 380 C520 320 470 290 400 292 C330 290 285 320 268 380 Z" fill="#2a211d"/>
<circle cx="352" cy="400" r="11" fill="#2a211d"/>
<circle cx="448" cy="400" r="11" fill="#2a211d"/>
<path d="M355 470 Q400 505 445 470" fill="none" stroke="#9b4f3c" stroke-width="8" stroke-linecap="round"/>
</svg>`);
}
