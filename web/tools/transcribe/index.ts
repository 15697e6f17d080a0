// Speech to text: the voice entry is here; the word-timing entry is a chunk of its own, fetched the
// first time words are asked for.
import { readReference, referenceName } from '../../bridge/artifactRefs';
import type { Node } from '../../bridge/records';
import type { TimedWord } from '../conventions';
import { transcribeVoice, voiceProvider } from './voice';

export { transcribeVoice, voiceProvider, type VoiceProvider } from './voice';

export async function transcribeWords(blob: Blob, name = 'speech.mp3', signal?: AbortSignal): Promise<TimedWord[] | null> {
  return (await import('./words')).transcribeWords(blob, name, signal);
}

/** What a node's stored recording says, or null; only a failure to read the stored file rejects. */
export async function hear(node: Node): Promise<string | null> {
  const path = node.output_path;
  if (!path) return null;
  const provider = await voiceProvider().catch(() => null);
  if (!provider) return null;
  const blob = await readReference(path);
  return transcribeVoice(blob, referenceName(path)).catch(() => null);
}
