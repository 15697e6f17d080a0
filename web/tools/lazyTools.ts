// The tool operations by name; each loads its tool's code on first call, so nothing of it is
// fetched before a tool runs.
import type { ToolInput, ToolOptions, ToolResult, ToolSettings } from './conventions';

type Operation = (inputs: ToolInput[], settings: ToolSettings, options: ToolOptions) => Promise<ToolResult>;

const video = () => import('./video');
const image = () => import('./image');
const audio = () => import('./audio/tools');
const captions = () => import('./captions/tools');
const addedSound = () => import('./film/addAudio');
const film = () => import('./film/assemble');
const platformExport = () => import('./film/exportFor');

export const trimVideo: Operation = async (...a) => (await video()).trimVideo(...a);
export const joinVideos: Operation = async (...a) => (await video()).joinVideos(...a);
export const resizeVideo: Operation = async (...a) => (await video()).resizeVideo(...a);
export const overlayOnVideo: Operation = async (...a) => (await video()).overlayOnVideo(...a);
export const speedVideo: Operation = async (...a) => (await video()).speedVideo(...a);
export const speedAudio: Operation = async (...a) => (await video()).speedAudio(...a);
export const extractFrame: Operation = async (...a) => (await video()).extractFrame(...a);
export const convertVideo: Operation = async (...a) => (await video()).convertVideo(...a);
export const resizeImage: Operation = async (...a) => (await image()).resizeImage(...a);
export const overlayImage: Operation = async (...a) => (await image()).overlayImage(...a);
export const convertImage: Operation = async (...a) => (await image()).convertImage(...a);
export const trimAudio: Operation = async (...a) => (await audio()).trimAudio(...a);
export const joinAudio: Operation = async (...a) => (await audio()).joinAudio(...a);
export const mixAudio: Operation = async (...a) => (await audio()).mixAudio(...a);
export const convertAudio: Operation = async (...a) => (await audio()).convertAudio(...a);
export const addCaptions: Operation = async (...a) => (await captions()).addCaptions(...a);
export const titleCard: Operation = async (...a) => (await captions()).titleCard(...a);
export const addAudio: Operation = async (...a) => (await addedSound()).addAudio(...a);
export const assembleFilm: Operation = async (...a) => (await film()).assembleFilm(...a);
export const exportFor: Operation = async (...a) => (await platformExport()).exportFor(...a);

export async function extractFrameWithFfmpeg(input: ToolInput, timeText: string, format: 'png' | 'jpg', options: ToolOptions = {}): Promise<ToolResult> {
  return (await video()).extractFrameWithFfmpeg(input, timeText, format, options);
}

export async function encodeCanvas(
  canvas: OffscreenCanvas | HTMLCanvasElement,
  format: 'png' | 'jpg' | 'webp',
  base: string,
  signal?: AbortSignal,
): Promise<ToolResult> {
  return (await image()).encodeCanvas(canvas, format, base, signal);
}
