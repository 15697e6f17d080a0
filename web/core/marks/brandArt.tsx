// Our own small marks for model makers and providers: a coloured tile with a simple glyph,
// drawn on a 24 by 24 grid. Sign-in providers are drawn bare, in their own colours.
import type { ReactNode } from 'react';

const W = '#fff';

function tile(background: string, glyph: ReactNode): ReactNode {
  return (
    <>
      <rect width="24" height="24" rx="5.5" fill={background} />
      {glyph}
    </>
  );
}

function gradientTile(id: string, from: string, to: string, glyph: ReactNode): ReactNode {
  return (
    <>
      <defs>
        <linearGradient id={id} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor={from} />
          <stop offset="1" stopColor={to} />
        </linearGradient>
      </defs>
      <rect width="24" height="24" rx="5.5" fill={`url(#${id})`} />
      {glyph}
    </>
  );
}

const spark = (fill: string, scale = 1) => (
  <path
    transform={scale === 1 ? undefined : `translate(12 12) scale(${scale}) translate(-12 -12)`}
    d="M12 4.5c.7 4 3.5 6.8 7.5 7.5-4 .7-6.8 3.5-7.5 7.5-.7-4-3.5-6.8-7.5-7.5 4-.7 6.8-3.5 7.5-7.5z"
    fill={fill}
  />
);
const ring = (stroke: string, r = 5.5, width = 2.4) => <circle cx="12" cy="12" r={r} fill="none" stroke={stroke} strokeWidth={width} />;
const bars = (fill: string, heights: number[]) => {
  const gap = 16 / heights.length;
  return heights.map((h, i) => <rect key={i} x={4 + i * gap + gap * 0.2} y={12 - h / 2} width={gap * 0.6} height={h} rx={gap * 0.3} fill={fill} />);
};
const wave = (stroke: string, y = 12) => (
  <path d={`M4.5 ${y}c1.9-4 3.8-4 5 0s3.1 4 5 0 3.1-4 5 0`} fill="none" stroke={stroke} strokeWidth="2.2" strokeLinecap="round" />
);
const play = (fill: string) => <path d="M9 6.8v10.4c0 .8.9 1.3 1.6.8l7.6-5.2a1 1 0 0 0 0-1.6L10.6 6c-.7-.5-1.6 0-1.6.8z" fill={fill} />;
const cube = (stroke: string) => (
  <g fill="none" stroke={stroke} strokeWidth="1.8" strokeLinejoin="round">
    <path d="M12 4.8l6.4 3.6v7.2L12 19.2l-6.4-3.6V8.4z" />
    <path d="M5.6 8.4L12 12l6.4-3.6M12 12v7.2" />
  </g>
);
const hexagon = (stroke: string) => <path d="M12 4.6l6.4 3.7v7.4L12 19.4l-6.4-3.7V8.3z" fill="none" stroke={stroke} strokeWidth="2" strokeLinejoin="round" />;
const diamond = (fill: string) => <path d="M12 4.5l7.5 7.5-7.5 7.5L4.5 12z" fill={fill} />;
const rays = (stroke: string, count: number) => (
  <g stroke={stroke} strokeWidth="2.2" strokeLinecap="round">
    {Array.from({ length: count }, (_, i) => {
      const a = (Math.PI * i) / count;
      const dx = Math.cos(a) * 6.8;
      const dy = Math.sin(a) * 6.8;
      return <line key={i} x1={12 - dx} y1={12 - dy} x2={12 + dx} y2={12 + dy} />;
    })}
  </g>
);
const cross = (stroke: string) => <path d="M7 7l10 10M17 7L7 17" stroke={stroke} strokeWidth="2.4" strokeLinecap="round" />;
const note = (fill: string) => (
  <g fill={fill}>
    <path d="M10 7.2l8-1.9v9.6h-2V8l-4 .95V16.6h-2z" />
    <ellipse cx="9" cy="16.8" rx="2.6" ry="2.1" />
    <ellipse cx="15.9" cy="15.1" rx="2.6" ry="2.1" />
  </g>
);
const pixels = (fill: string) => (
  <g fill={fill}>
    <rect x="6" y="6" width="5" height="5" rx="1.2" />
    <rect x="13" y="6" width="5" height="5" rx="1.2" opacity="0.6" />
    <rect x="6" y="13" width="5" height="5" rx="1.2" opacity="0.6" />
    <rect x="13" y="13" width="5" height="5" rx="1.2" />
  </g>
);

const wavespeed = gradientTile(
  'm-wavespeed',
  '#2f6bff',
  '#17b6e6',
  <>
    {wave(W, 9.8)}
    <path d="M4.5 15.2c1.9-4 3.8-4 5 0s3.1 4 5 0 3.1-4 5 0" fill="none" stroke={W} strokeOpacity="0.6" strokeWidth="2.2" strokeLinecap="round" />
  </>,
);
const claude = tile('#d97757', rays(W, 4));
const grok = tile('#0b0b0c', cross(W));

export const BRAND_ART: Readonly<Record<string, ReactNode>> = {
  google: (
    <g fill="none" strokeWidth="3.8" strokeLinecap="round">
      <path d="M8 5.07a8 8 0 0 1 8 0" stroke="#ea4335" />
      <path d="M18.93 8a8 8 0 0 1 0 8" stroke="#4285f4" />
      <path d="M16 18.93a8 8 0 0 1-8 0" stroke="#34a853" />
      <path d="M5.07 16a8 8 0 0 1 0-8" stroke="#fbbc05" />
    </g>
  ),
  apple: (
    <g fill="currentColor">
      <path d="M12 8.6c-1.3-1-2.8-1.4-4.2-1.1-2.5.6-3.8 3-3.4 5.9.5 3.6 2.8 6.9 4.7 6.9 1 0 1.6-.5 2.9-.5s1.9.5 2.9.5c1.9 0 4.2-3.3 4.7-6.9.4-2.9-.9-5.3-3.4-5.9-1.4-.3-2.9.1-4.2 1.1z" />
      <path d="M12.4 7.4c0-2 1.3-3.6 3.3-3.9 0 2-1.3 3.6-3.3 3.9z" />
    </g>
  ),
  github: (
    <g fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round">
      <circle cx="7.5" cy="5.8" r="2.2" />
      <circle cx="7.5" cy="18.2" r="2.2" />
      <circle cx="16.5" cy="8.4" r="2.2" />
      <path d="M7.5 8v8M16.5 10.6c0 3.4-3 4-7.4 5.7" />
    </g>
  ),
  fal: tile('#1e1438', spark('#c4b5fd')),
  replicate: tile('#18181b', bars(W, [6, 10, 14])),
  anthropic: claude,
  claude,
  openai: tile('#0f0f10', hexagon(W)),
  gemini: gradientTile('m-gemini', '#3b6cf6', '#a25cf0', spark(W)),
  nanobanana: tile('#ffd84a', <path d="M6 8.2c.6 5.4 4.7 9.1 11.6 8.2.6-.1.6-.9 0-1-4.6-.7-7.7-3.5-9.3-7.6-.4-1-2.4-.9-2.3.4z" fill="#3a2f12" />),
  elevenlabs: tile('#111113', bars(W, [5, 11, 15, 9, 5])),
  flux: tile('#101012', <path d="M12 6l7 12H5z" fill="none" stroke={W} strokeWidth="2.1" strokeLinejoin="round" />),
  kling: gradientTile('m-kling', '#12c2a9', '#2d7cf6', play(W)),
  minimax: tile('#e63a4e', wave(W)),
  topaz: tile(
    '#1f4fd1',
    <g fill="none" stroke={W} strokeWidth="1.8" strokeLinejoin="round">
      <path d="M7.5 6.5h9l3 4L12 18.5l-7.5-8z" />
      <path d="M4.5 10.5h15M9.5 6.5L12 18.5l2.5-12" />
    </g>,
  ),
  ideogram: tile(
    '#121214',
    <>
      {ring(W, 6)}
      <circle cx="12" cy="12" r="2.2" fill={W} />
    </>,
  ),
  recraft: tile('#0c0c0e', pixels(W)),
  runway: tile('#050506', <path d="M8 18l4-12M13 18l4-12" stroke={W} strokeWidth="2.4" strokeLinecap="round" />),
  luma: gradientTile('m-luma', '#1b1b33', '#4b3f9e', <path d="M14.5 5.6a6.8 6.8 0 1 0 0 12.8 5.6 5.6 0 0 1 0-12.8z" fill={W} />),
  alibaba: tile('#ff6a00', <path d="M4.8 8l3 8 4.2-7 4.2 7 3-8" fill="none" stroke={W} strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />),
  hunyuan: tile(
    '#1d6ff2',
    <>
      {ring(W, 6.5, 1.8)}
      {ring(W, 3, 1.8)}
    </>,
  ),
  tencent: tile('#1a8cff', <path d="M8.2 17.5h8.3a3.5 3.5 0 0 0 .4-7 4.9 4.9 0 0 0-9.3-.3 3.7 3.7 0 0 0 .6 7.3z" fill={W} />),
  bytedance: tile(
    '#2f55c4',
    <g fill={W}>
      <circle cx="8" cy="15.5" r="2.3" />
      <circle cx="12" cy="10" r="2.3" opacity="0.75" />
      <circle cx="16" cy="15.5" r="2.3" opacity="0.55" />
    </g>,
  ),
  stability: gradientTile(
    'm-stability',
    '#7a3cf0',
    '#c03bd8',
    <path
      d="M16.5 8.2c-1-1.5-2.6-2.2-4.6-2.2-2.6 0-4.3 1.3-4.3 3.1 0 4.3 9 2.3 9 6.3 0 1.8-1.8 2.9-4.4 2.9-2 0-3.6-.7-4.6-2.2"
      fill="none"
      stroke={W}
      strokeWidth="2.2"
      strokeLinecap="round"
    />,
  ),
  pixverse: gradientTile('m-pixverse', '#8b5cf6', '#5b21b6', pixels(W)),
  vidu: tile('#0ea5e9', play(W)),
  pika: tile('#141416', spark('#ffd23f', 0.9)),
  lightricks: tile('#101012', <path d="M8 6v12h8" fill="none" stroke={W} strokeWidth="2.6" strokeLinecap="round" strokeLinejoin="round" />),
  hedra: tile('#0f8a5f', hexagon(W)),
  sync: tile(
    '#111113',
    <g fill="none" stroke={W} strokeWidth="2" strokeLinecap="round">
      <path d="M6 10.5c3.5-2.5 8.5-2.5 12 0" />
      <path d="M6 13.5c3.5 2.5 8.5 2.5 12 0" />
    </g>,
  ),
  tripo: tile('#0d9488', cube(W)),
  meshy: tile(
    '#b6e35a',
    <g fill="none" stroke="#1a2e05" strokeWidth="1.7" strokeLinejoin="round">
      <path d="M12 5l7 12H5z" />
      <path d="M8.5 11h7M12 17l-3.5-6M12 17l3.5-6" />
    </g>,
  ),
  suno: tile('#121214', note(W)),
  qwen: gradientTile('m-qwen', '#6a5cf6', '#4a3be0', diamond(W)),
  bria: tile(
    '#151517',
    <g fill={W}>
      <circle cx="12" cy="8.4" r="3" />
      <circle cx="12" cy="15.6" r="3" opacity="0.7" />
      <circle cx="8.4" cy="12" r="3" opacity="0.85" />
      <circle cx="15.6" cy="12" r="3" opacity="0.55" />
    </g>,
  ),
  grok,
  xai: grok,
  wavespeed,
  higgsfield: wavespeed,
  midjourney: tile('#121214', <path d="M11 5.5c-3 4-4.5 7.8-5 11.5h5zM13 8c2.6 2.6 4.3 5.5 5 9h-5z" fill={W} />),
  krea: tile(
    '#0e0e10',
    <g fill={W}>
      <circle cx="9" cy="12" r="3.6" />
      <rect x="13" y="8.4" width="6" height="7.2" rx="1.4" opacity="0.75" />
    </g>,
  ),
  sora: gradientTile(
    'm-sora',
    '#101828',
    '#334a73',
    <>
      <ellipse cx="12" cy="12" rx="7.2" ry="3.4" fill="none" stroke={W} strokeWidth="1.6" transform="rotate(-24 12 12)" />
      <circle cx="12" cy="12" r="2.6" fill={W} />
    </>,
  ),
  hailuo: gradientTile('m-hailuo', '#06b6d4', '#0369a1', <path d="M12 5.2c2.8 3.6 4.6 6.3 4.6 8.6a4.6 4.6 0 0 1-9.2 0c0-2.3 1.8-5 4.6-8.6z" fill={W} />),
  microsoft: tile('#0a6cc2', diamond(W)),
  meta: tile(
    '#0866ff',
    <g fill="none" stroke={W} strokeWidth="2">
      <circle cx="9.3" cy="12" r="4" />
      <circle cx="14.7" cy="12" r="4" />
    </g>,
  ),
  nvidia: tile(
    '#5e9400',
    <path
      d="M4.5 12c2.2-3.4 5-5 7.5-5s5.3 1.6 7.5 5c-2.2 3.4-5 5-7.5 5s-5.3-1.6-7.5-5zM12 9.3a2.7 2.7 0 1 0 0 5.4 2.7 2.7 0 0 0 0-5.4z"
      fill={W}
      fillRule="evenodd"
    />,
  ),
  udio: tile('#f0307a', note(W)),
  assemblyai: tile('#2545d3', <path d="M6 18l6-12 6 12M8.6 13.4h6.8" fill="none" stroke={W} strokeWidth="2.2" strokeLinecap="round" strokeLinejoin="round" />),
};
