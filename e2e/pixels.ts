// Colours as the browser painted them. axe leaves text over gradients and pictures to a person and
// never looks at focus rings, so these read screenshots: PNG decoding (8-bit RGB or RGBA, as
// Chromium writes them) and the WCAG contrast between neighbouring colours.
import { inflateSync } from 'node:zlib';
import type { Locator, Page } from 'playwright-core';

type Rgb = readonly [number, number, number];

export interface Pixels {
  width: number;
  height: number;
  at(x: number, y: number): Rgb;
}

/** Decodes a non-interlaced 8-bit truecolour PNG. */
export function decodePng(png: Buffer): Pixels {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data: Buffer[] = [];
  while (offset < png.length) {
    const length = png.readUInt32BE(offset);
    const type = png.toString('latin1', offset + 4, offset + 8);
    const body = png.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = [body[8], body[9], body[10], body[11], body[12]];
      if (depth !== 8 || (colour !== 2 && colour !== 6) || interlace !== 0) throw new Error(`unexpected PNG form: depth ${depth}, colour ${colour}`);
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      data.push(body);
    }
    offset += 12 + length;
  }
  const packed = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y += 1) {
    const filter = packed[y * (stride + 1)]!;
    const line = packed.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i += 1) {
      const left = i >= channels ? rows[y * stride + i - channels]! : 0;
      const up = y > 0 ? rows[(y - 1) * stride + i]! : 0;
      const corner = y > 0 && i >= channels ? rows[(y - 1) * stride + i - channels]! : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const estimate = left + up - corner;
        const [a, b, c] = [Math.abs(estimate - left), Math.abs(estimate - up), Math.abs(estimate - corner)];
        predicted = a <= b && a <= c ? left : b <= c ? up : corner;
      }
      rows[y * stride + i] = (line[i]! + predicted) & 0xff;
    }
  }
  return {
    width,
    height,
    at: (x, y) => {
      const i = y * stride + x * channels;
      return [rows[i]!, rows[i + 1]!, rows[i + 2]!];
    },
  };
}

const linear = (channel: number) => {
  const c = channel / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
};
const luminance = ([r, g, b]: Rgb) => 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);

/** The WCAG contrast ratio of two colours, from 1 to 21. */
export function contrast(one: Rgb, other: Rgb): number {
  const [light, dark] = [luminance(one), luminance(other)].sort((a, b) => b - a) as [number, number];
  return (light + 0.05) / (dark + 0.05);
}

interface Clip {
  x: number;
  y: number;
  width: number;
  height: number;
}

async function clipOf(locator: Locator, margin = 0): Promise<Clip> {
  await locator.scrollIntoViewIfNeeded();
  const box = await locator.boundingBox();
  if (!box) throw new Error('the element is not on screen');
  const x = Math.max(0, Math.floor(box.x) - margin);
  const y = Math.max(0, Math.floor(box.y) - margin);
  return { x, y, width: Math.ceil(box.x + box.width) + margin - x, height: Math.ceil(box.y + box.height) + margin - y };
}

const shot = async (page: Page, clip: Clip) => decodePng(await page.screenshot({ clip, animations: 'disabled', caret: 'hide' }));

/**
 * The contrast of an element's text as painted: the element is shot with its text and again with
 * the text made transparent, so the pixels that change are the letters and the second shot holds
 * what lies behind them. The text's colour is the letter pixel that stands out most from its own
 * background (a fully covered pixel, with any opacity or filter applied); the answer is its contrast
 * with the lightest or darkest background behind any letter, whichever is closest to it.
 */
export async function textContrast(locator: Locator): Promise<number> {
  const page = locator.page();
  const clip = await clipOf(locator);
  const withText = await shot(page, clip);
  const hidden = await locator.evaluate((element) => {
    const all = [element, ...element.querySelectorAll('*')] as HTMLElement[];
    const kept = all.map((node) => node.style.getPropertyValue('color'));
    all.forEach((node) => node.style.setProperty('color', 'transparent', 'important'));
    return kept;
  });
  const behind = await shot(page, clip);
  await locator.evaluate((element, kept) => {
    const all = [element, ...element.querySelectorAll('*')] as HTMLElement[];
    all.forEach((node, index) => (kept[index] ? node.style.setProperty('color', kept[index]!) : node.style.removeProperty('color')));
  }, hidden);

  const letters: [Rgb, Rgb][] = [];
  for (let y = 0; y < withText.height; y += 1) {
    for (let x = 0; x < withText.width; x += 1) {
      const [painted, ground] = [withText.at(x, y), behind.at(x, y)];
      if (painted.some((channel, i) => Math.abs(channel - ground[i]!) > 12)) letters.push([painted, ground]);
    }
  }
  if (letters.length === 0) throw new Error('no text was painted');
  let [text] = letters[0]!;
  let best = 0;
  for (const [painted, ground] of letters) {
    const ratio = contrast(painted, ground);
    if (ratio > best) [best, text] = [ratio, painted];
  }
  return Math.min(...letters.map(([, ground]) => contrast(text, ground)));
}

/**
 * The colours painted along the row through a control's middle, from the page left of it into its
 * own fill: runs of one colour, in order, with the one-pixel blends at their edges left out.
 */
export async function bandsLeftOf(locator: Locator): Promise<Rgb[]> {
  const page = locator.page();
  const margin = 12;
  const clip = await clipOf(locator, margin);
  const shown = await shot(page, clip);
  const box = (await locator.boundingBox())!;
  const scale = shown.width / clip.width;
  const y = Math.round((box.y + box.height / 2 - clip.y) * scale);
  const inside = Math.ceil((box.x - clip.x + 4) * scale);
  const runs: { colour: Rgb; length: number }[] = [];
  for (let x = 0; x <= inside; x += 1) {
    const colour = shown.at(x, y);
    const last = runs.at(-1);
    if (last && colour.every((channel, i) => Math.abs(channel - last.colour[i]!) <= 12)) last.length += 1;
    else runs.push({ colour, length: 1 });
  }
  const bands: Rgb[] = [];
  for (const run of runs) {
    const last = bands.at(-1);
    if (run.length < scale) continue;
    if (!last || run.colour.some((channel, i) => Math.abs(channel - last[i]!) > 12)) bands.push(run.colour);
  }
  return bands;
}

/** How many pixels around an element change between two states of the page (a focus ring drawn, say). */
export async function pixelsChanged(locator: Locator, first: () => Promise<void>, second: () => Promise<void>): Promise<number> {
  const page = locator.page();
  const clip = await clipOf(locator, 12);
  await first();
  const before = await shot(page, clip);
  await second();
  const after = await shot(page, clip);
  let changed = 0;
  for (let y = 0; y < before.height; y += 1) {
    for (let x = 0; x < before.width; x += 1) {
      const [one, other] = [before.at(x, y), after.at(x, y)];
      if (one.some((channel, i) => Math.abs(channel - other[i]!) > 12)) changed += 1;
    }
  }
  return changed;
}
