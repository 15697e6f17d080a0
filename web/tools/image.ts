// Image tools on a canvas: reshape, place one image on another, convert between PNG, JPEG and
// WebP. A canvas that cannot write WebP hands its PNG to the video editor instead.
import { ToolError, throwIfAborted } from './errors';
import {
  clamp,
  pickInput,
  settingChoice,
  settingNumber,
  settingText,
  toolOutput,
  type ToolInput,
  type ToolOptions,
  type ToolResult,
  type ToolSettings,
} from './conventions';
import { pngToWebp } from './ffmpeg/convert';
import { MIME, QUALITY, checkImageSize, chooseImageFormat, type ImageFormat } from './imageFormats';
import { canvasToBlob, containRect, coverCrop, drawingContext, loadImage, makeCanvas, placeOverlay, sizeFor, type AnyCanvas } from './media';

export async function encodeCanvas(canvas: AnyCanvas, format: ImageFormat, base: string, signal?: AbortSignal): Promise<ToolResult> {
  let source = canvas;
  if (format === 'jpg') {
    source = makeCanvas(canvas.width, canvas.height);
    const context = drawingContext(source);
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.drawImage(canvas, 0, 0);
  }
  const blob = await canvasToBlob(source, MIME[format], QUALITY[format]);
  throwIfAborted(signal);
  if (blob.type === MIME[format]) return toolOutput(blob, base, format);
  // A web view whose canvas cannot write WebP gets it from FFmpeg.
  if (format === 'webp') return toolOutput(await pngToWebp(blob, signal), base, 'webp');
  throw new ToolError(`This device cannot write ${format} images. Choose png or jpg.`);
}

export async function resizeImage(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const input = pickInput(inputs, 'image', 'image', 'an image');
  const image = await loadImage(input.blob);
  try {
    throwIfAborted(options.signal);
    const format = chooseImageFormat(settingText(settings, 'format', 'original'), input.name, input.blob.type);
    const fit = settingChoice(settings, 'fit', ['cover', 'contain'], 'cover');
    const background = settingChoice(settings, 'background', ['black', 'white', 'transparent'], 'black');
    const target = sizeFor(image, settingText(settings, 'aspect', 'original'), fit, settingNumber(settings, 'width', null));
    checkImageSize(target.width, target.height);
    const canvas = makeCanvas(target.width, target.height);
    const context = drawingContext(canvas);
    if (fit === 'contain') {
      if (background !== 'transparent' || format === 'jpg') {
        context.fillStyle = background === 'white' || background === 'transparent' ? '#ffffff' : '#000000';
        context.fillRect(0, 0, target.width, target.height);
      }
      const r = containRect(image, target);
      context.drawImage(image.source, r.x, r.y, r.width, r.height);
    } else {
      const c = coverCrop(image, target);
      context.drawImage(image.source, c.x, c.y, c.width, c.height, 0, 0, target.width, target.height);
    }
    options.onProgress?.(0.8);
    return await encodeCanvas(canvas, format, 'resized', options.signal);
  } finally {
    image.close();
  }
}

export async function overlayImage(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const baseInput = pickInput(inputs, 'base', 'image', 'an image to put the overlay on');
  const overlayInput = inputs.find((i) => i.slot === 'overlay') ?? inputs.find((i) => i !== baseInput && i.kind === 'image');
  if (!overlayInput) throw new ToolError('This needs a second image to place on top.');
  const base = await loadImage(baseInput.blob);
  let canvas: AnyCanvas;
  try {
    throwIfAborted(options.signal);
    checkImageSize(base.width, base.height);
    canvas = makeCanvas(base.width, base.height);
    drawingContext(canvas).drawImage(base.source, 0, 0);
  } finally {
    base.close();
  }
  const overlay = await loadImage(overlayInput.blob);
  try {
    const r = placeOverlay(
      base,
      overlay,
      settingText(settings, 'position', 'bottom-right'),
      settingNumber(settings, 'size', 20),
      settingNumber(settings, 'margin', 4),
    );
    const context = drawingContext(canvas);
    context.globalAlpha = clamp(settingNumber(settings, 'opacity', 1), 0, 1);
    context.drawImage(overlay.source, r.x, r.y, r.width, r.height);
    context.globalAlpha = 1;
  } finally {
    overlay.close();
  }
  options.onProgress?.(0.8);
  return encodeCanvas(canvas, chooseImageFormat('original', baseInput.name, baseInput.blob.type), 'overlay', options.signal);
}

export async function convertImage(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const input = pickInput(inputs, 'source', 'image', 'an image');
  const format = settingText(settings, 'format', 'png').toLowerCase();
  if (!['png', 'jpg', 'jpeg', 'webp'].includes(format)) throw new ToolError(`An image converts to png, jpg or webp, not ${format}.`);
  const image = await loadImage(input.blob);
  try {
    throwIfAborted(options.signal);
    const size = sizeFor(image, 'original', 'cover', settingNumber(settings, 'width', null));
    checkImageSize(size.width, size.height);
    const canvas = makeCanvas(size.width, size.height);
    drawingContext(canvas).drawImage(image.source, 0, 0, size.width, size.height);
    options.onProgress?.(0.8);
    return await encodeCanvas(canvas, chooseImageFormat(format, input.name, input.blob.type), 'converted', options.signal);
  } finally {
    image.close();
  }
}
