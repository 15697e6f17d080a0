// The agent's examination of a stored file: its sound decoded on the device, its words from the
// first connected transcriber. The measuring code, the sound decoder and FFmpeg's client are
// fetched the first time a file is examined.
import { readReference, referenceName } from '../../bridge/artifactRefs';
import type { Node } from '../../bridge/records';
import { transcribeWords } from '../transcribe';
import type { Samples } from './findings';

export type { Hearing, Samples } from './findings';

/** One channel: the average of the first two when there are two or more. */
export function oneChannel(channels: readonly Float32Array[]): Float32Array | null {
  const [left, right] = channels;
  if (!left) return null;
  if (!right) return left;
  const mixed = new Float32Array(Math.min(left.length, right.length));
  for (let k = 0; k < mixed.length; k += 1) mixed[k] = (left[k]! + right[k]!) / 2;
  return mixed;
}

export async function examineNode(node: Node, looks: readonly string[]): Promise<string[]> {
  const path = node.output_path;
  if (!path) return ['It has no stored file to examine.'];
  const blob = await readReference(path);
  const name = referenceName(path);
  const [findings, audio, convert] = await Promise.all([import('./findings'), import('../audio'), import('../ffmpeg/convert')]);
  const kind = node.output_kind ?? 'audio';
  return findings.examine(blob, name, looks, {
    async samples(file, fileName): Promise<Samples | null> {
      const sound = await audio.decodeAudio({ blob: file, name: fileName, kind });
      const samples = oneChannel(sound.channels);
      return samples ? { samples, rate: sound.sampleRate } : null;
    },
    async words(file, fileName) {
      if (kind !== 'video') return transcribeWords(file, fileName);
      const mp3 = await convert.toMp3(file, fileName);
      return transcribeWords(new Blob([mp3 as BlobPart], { type: 'audio/mpeg' }), 'sound.mp3');
    },
  });
}
