// The one entry of the on-device tools. Each tool's code is its own chunk, loaded when first run.
import { ToolError } from './errors';
import type { ToolInput, ToolOptions, ToolResult, ToolSettings } from './conventions';

type Tool = (inputs: ToolInput[], settings: ToolSettings, options: ToolOptions) => Promise<ToolResult>;

import {
  addAudio,
  addCaptions,
  assembleFilm,
  convertAudio,
  convertImage,
  convertVideo,
  exportFor,
  extractFrame,
  joinAudio,
  joinVideos,
  mixAudio,
  overlayImage,
  overlayOnVideo,
  resizeImage,
  resizeVideo,
  speedAudio,
  speedVideo,
  titleCard,
  trimAudio,
  trimVideo,
} from './lazyTools';

/** The kind of the first input in the slot, else of the first video, else of the first input. */
export function deciderKind(inputs: readonly ToolInput[], slot: string): string {
  return (inputs.find((i) => i.slot === slot) ?? inputs.find((i) => i.kind === 'video') ?? inputs[0])?.kind ?? '';
}

const TOOLS: Record<string, Tool | null> = {
  'trim-video': trimVideo,
  'join-videos': joinVideos,
  'resize-video': resizeVideo,
  'extract-frame': extractFrame,
  'speed-audio': speedAudio,
  'speed-video': speedVideo,
  'resize-image': resizeImage,
  'overlay-image': (inputs, settings, options) =>
    deciderKind(inputs, 'base') === 'video' ? overlayOnVideo(inputs, settings, options) : overlayImage(inputs, settings, options),
  convert: async (inputs, settings, options) => {
    const kind = deciderKind(inputs, 'source');
    if (kind === 'video') return convertVideo(inputs, settings, options);
    if (kind === 'image') return convertImage(inputs, settings, options);
    if (kind === 'audio') return convertAudio(inputs, settings, options);
    throw new ToolError('Only a video, a sound or an image can be converted.');
  },
  'add-audio': addAudio,
  'assemble-film': assembleFilm,
  'trim-audio': trimAudio,
  'join-audio': joinAudio,
  'mix-audio': mixAudio,
  'add-captions': addCaptions,
  'title-card': titleCard,
  'export-for': exportFor,
};

export const TOOL_IDS = Object.keys(TOOLS);

export async function runTool(id: string, inputs: ToolInput[], settings: ToolSettings, options: ToolOptions = {}): Promise<ToolResult> {
  const tool = Object.hasOwn(TOOLS, id) ? TOOLS[id] : null;
  if (!tool) throw new ToolError(`There is no tool on this device for ${id}.`);
  return tool(inputs, settings, options);
}
