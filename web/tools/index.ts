export * from '../catalogue/localTools';
export * from './toolSettings';
export * from './errors';
export {
  clamp,
  cutAtWords,
  fileExtension,
  kindFor,
  mimeFor,
  pickInput,
  pickInputs,
  settingBool,
  settingChoice,
  settingNumber,
  settingText,
  speechSpan,
  toolOutput,
} from './conventions';
export type { TimedWord, ToolInput, ToolKind, ToolOptions, ToolResult } from './conventions';
export { FfmpegWorkerClient } from './ffmpeg/client';
export type { WorkerLike, DirEntry } from './ffmpeg/client';
export * from './ffmpeg/types';
export * from './ffmpeg/args';
export { failureReason } from './ffmpeg/failureReason';
export { FFMPEG_BUILD_TAG, configureEditor, editorLog, ffmpegFileAddress, probeEncoders, runFfmpegJob, runJob, stopEditor } from './ffmpeg/editor';
export type { EditorTimers } from './ffmpeg/editor';
export { measureLoudness, probeMedia, readLoudness, readProbe, startsOnKeyframe } from './ffmpeg/probe';
export { pngToWebp, toMp3, toWav } from './ffmpeg/convert';
export * from './media';
export { TOOL_IDS, deciderKind, runTool } from './runTool';
export * from './videoFilters';
export { LARGEST_SIDE, checkImageSize, chooseImageFormat } from './imageFormats';
export type { ImageFormat } from './imageFormats';
export * from './lazyTools';
