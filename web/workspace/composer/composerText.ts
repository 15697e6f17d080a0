// The texts and small functions around the composer: examples, placeholder, brain title and
// the file extensions a request may attach.
import { MEDIA_EXTENSIONS } from '../../core/format';
import type { AgentQuestion, BrainStatus } from '../agentRecords';

export const EXAMPLE_PROMPTS: readonly string[] = Object.freeze([
  'Create a product photo of a perfume bottle on marble',
  'Design a logo for a coffee shop called Dawn',
  'Write and voice a 15-second intro for my YouTube channel',
  'Compose a 20 second lo-fi intro',
  'Turn this photo into a short video',
  'Remove the background from this image',
]);

/** An example that works on "this photo" (image, clip, video) waits for the user to attach it. */
export function exampleNeedsFile(text: string): boolean {
  return /\bthis (?:photo|image|clip|video)\b/iu.test(text);
}

/** The workspace shows the allowance notice from this many included requests left. */
export const ALLOWANCE_NOTICE_AT = 20;

export const KIND_EXTENSIONS: Readonly<Record<string, readonly string[]>> = Object.freeze({
  image: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'avif', 'heic'],
  video: ['mp4', 'mov', 'webm', 'mkv', 'm4v'],
  audio: ['mp3', 'wav', 'm4a', 'aac', 'flac', 'ogg'],
  '3d': ['glb', 'gltf', 'obj', 'fbx', 'usdz', 'ply', 'stl'],
});

export function acceptedExtensions(kinds?: readonly string[] | null): readonly string[] {
  const listed = (kinds ?? []).flatMap((kind) => KIND_EXTENSIONS[kind] ?? []);
  return listed.length > 0 ? listed : MEDIA_EXTENSIONS;
}

/** The extension of a path or address, lower case; none for a last part without a dot. */
export function pathExtension(path: string): string {
  const bare = path.split(/[?#]/u, 1)[0] ?? '';
  const match = /\.([a-z0-9]+)$/iu.exec(bare);
  return match?.[1]?.toLowerCase() ?? '';
}

export function nameExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function splitByExtension<F extends { name: string }>(files: readonly F[], extensions: readonly string[]): { accepted: F[]; rejected: F[] } {
  const accepted: F[] = [];
  const rejected: F[] = [];
  for (const file of files) (extensions.includes(nameExtension(file.name)) ? accepted : rejected).push(file);
  return { accepted, rejected };
}

export function dragHasFiles(event: { dataTransfer: DataTransfer | null }): boolean {
  return Array.from(event.dataTransfer?.types ?? []).includes('Files');
}

export function composerPlaceholder(brain: BrainStatus | null, ask: AgentQuestion | null, running: boolean): string {
  if (ask) return `Waiting for your answer: ${ask.question}`;
  if (running) return 'Add something to this job. The agent picks it up at its next step.';
  if (!brain || brain.tier !== 'none') return 'Describe what you want to make. Attach images, video, audio or 3D files to work from.';
  if (brain.reason === 'daily_limit') return "Today's included requests are used up. Connect fal or Replicate to keep going.";
  if (brain.reason === 'unavailable') return 'The included agent is paused. Connect fal or Replicate to keep working.';
  return 'Connect fal or Replicate so the agent can think.';
}

export function brainTitle(brain: BrainStatus): string {
  if (brain.tier === 'included') return `The agent thinks with ${brain.label}, included with Talvo`;
  const account = `${brain.label} on your ${brain.provider === 'replicate' ? 'Replicate' : 'fal'} account`;
  if (brain.reason === 'daily_limit') return `Today's included requests are used up, so the agent thinks with ${account}`;
  if (brain.reason === 'unavailable') return `The included agent is paused, so the agent thinks with ${account}`;
  return `The agent thinks with ${account}`;
}
