// Drawing text for video: caption images and the title card, on a canvas, in checked colours.
import { canvasToBlob, drawingContext, makeCanvas, type AnyCanvas } from '../media';

type Context = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
type Measurer = { measureText(text: string): { width: number } };

export const FONT_FAMILY = 'system-ui, -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif';
export type CaptionStyle = { style: 'outline' | 'boxed'; size: 'small' | 'medium' | 'large'; color: string; box: string };

const CAPTION_SIZES = { small: 0.042, medium: 0.056, large: 0.07 } as const;
const OUTLINE = 'rgba(0,0,0,0.92)';
export const CAPTION_BOX = 'rgba(0,0,0,0.62)';

/** A colour as written by the user, or the fallback when it is not a plain colour value. */
export function checkedColour(value: string | null, fallback: string): string {
  const text = (value ?? '').trim();
  const ok = /^#([0-9a-f]{3}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(text) || /^(black|white)$/i.test(text) || /^rgba?\([0-9 .,%]*\)$/i.test(text);
  return ok ? text : fallback;
}

/** Lines of the text that fit the width; the last allowed line takes the rest. */
export function wrapText(context: Measurer, text: string, width: number, mostLines: number): string[] {
  const lines: string[] = [];
  let line = '';
  for (const word of text.split(/\s+/).filter((w) => w !== '')) {
    const longer = line === '' ? word : `${line} ${word}`;
    if (line === '' || lines.length >= mostLines - 1 || context.measureText(longer).width <= width) line = longer;
    else {
      lines.push(line);
      line = word;
    }
  }
  if (line !== '') lines.push(line);
  return lines;
}

function roundedRect(context: Context, x: number, y: number, width: number, height: number, radius: number): void {
  const r = Math.min(radius, width / 2, height / 2);
  context.beginPath();
  context.moveTo(x + r, y);
  context.arcTo(x + width, y, x + width, y + height, r);
  context.arcTo(x + width, y + height, x, y + height, r);
  context.arcTo(x, y + height, x, y, r);
  context.arcTo(x, y, x + width, y, r);
  context.closePath();
}

export type CaptionLayout = { font: string; lines: string[]; padding: number; lineHeight: number; height: number; fontSize: number };

function captionLayout(measurer: Measurer & { font: string }, text: string, frameWidth: number, size: CaptionStyle['size']): CaptionLayout {
  const fontSize = Math.round(frameWidth * CAPTION_SIZES[size]);
  const padding = Math.round(0.45 * fontSize);
  const lineHeight = Math.round(1.22 * fontSize);
  const font = `800 ${fontSize}px ${FONT_FAMILY}`;
  measurer.font = font;
  const lines = wrapText(measurer, text, 0.84 * frameWidth, 3);
  return { font, lines, padding, lineHeight, height: lines.length * lineHeight + 2 * padding, fontSize };
}

/** One caption as a transparent PNG as wide as the frame, and its height. */
export async function drawCaption(text: string, frameWidth: number, style: CaptionStyle): Promise<{ png: Blob; height: number }> {
  const layout = captionLayout(drawingContext(makeCanvas(1, 1)), text, frameWidth, style.size);
  const canvas = makeCanvas(frameWidth, layout.height);
  const context = drawingContext(canvas);
  const { font, lines, padding, lineHeight, fontSize } = layout;
  context.font = font;
  if (style.style === 'boxed') {
    const widest = Math.max(...lines.map((l) => context.measureText(l).width));
    const width = Math.min(0.94 * frameWidth, widest + 2 * padding);
    context.fillStyle = style.box;
    roundedRect(context, (frameWidth - width) / 2, 0, width, layout.height, Math.round(0.35 * fontSize));
    context.fill();
  }
  context.textAlign = 'center';
  context.textBaseline = 'middle';
  lines.forEach((line, k) => {
    const y = padding + k * lineHeight + lineHeight / 2;
    if (style.style === 'outline') {
      context.lineJoin = 'round';
      context.lineWidth = Math.max(2, 0.16 * fontSize);
      context.strokeStyle = OUTLINE;
      context.strokeText(line, frameWidth / 2, y);
    }
    context.fillStyle = style.color;
    context.fillText(line, frameWidth / 2, y);
  });
  return { png: await canvasToBlob(canvas, 'image/png'), height: layout.height };
}

export type CardBlock =
  | { kind: 'logo'; height: number; width: number; source: CanvasImageSource }
  | { kind: 'text'; font: string; colour: string; lines: string[]; lineHeight: number; height: number };
export type CardText = { text: string; sizeShare: number; weight: number; colour: string; mostLines: number };

/** The card's blocks from top to bottom, each only when present, measured for a frame width. */
export function cardBlocks(
  measurer: Measurer & { font: string },
  frame: { width: number; height: number },
  logo: { source: CanvasImageSource; width: number; height: number } | null,
  texts: readonly CardText[],
): CardBlock[] {
  const a = Math.min(frame.width, frame.height);
  const blocks: CardBlock[] = [];
  if (logo) {
    const n = Math.round(0.24 * a) / Math.max(logo.width, logo.height);
    const width = logo.width * n;
    const height = logo.height * n;
    blocks.push({ kind: 'logo', width, height: height + 0.06 * a, source: logo.source });
  }
  for (const t of texts) {
    if (t.text === '') continue;
    const size = Math.round(t.sizeShare * a);
    const font = `${t.weight} ${size}px ${FONT_FAMILY}`;
    measurer.font = font;
    const lines = wrapText(measurer, t.text, 0.84 * frame.width, t.mostLines);
    const lineHeight = 1.2 * size;
    blocks.push({ kind: 'text', font, colour: t.colour, lines, lineHeight, height: lines.length * lineHeight + 0.5 * size });
  }
  return blocks;
}

/** Draws the blocks stacked and centred vertically on a filled canvas. */
export function drawCard(canvas: AnyCanvas, background: string, blocks: readonly CardBlock[]): void {
  const context = drawingContext(canvas);
  const { width, height } = canvas;
  context.fillStyle = background;
  context.fillRect(0, 0, width, height);
  context.textAlign = 'center';
  context.textBaseline = 'top';
  let top = (height - blocks.reduce((s, b) => s + b.height, 0)) / 2;
  for (const block of blocks) {
    if (block.kind === 'logo') {
      const logoHeight = block.height - 0.06 * Math.min(width, height);
      context.drawImage(block.source, (width - block.width) / 2, top, block.width, logoHeight);
    } else {
      context.font = block.font;
      context.fillStyle = block.colour;
      block.lines.forEach((line, k) => context.fillText(line, width / 2, top + k * block.lineHeight));
    }
    top += block.height;
  }
}
