// Reading what ElevenLabs answers: audio files and transcripts.
import { asList, asRecord, asText } from '../mediaAdapterRoutines';
import { mediaBlob } from '../replyText';
import { heldFile } from '../speechRoutines';
import type { RunOutput } from '../types';
import { refused } from './client';

function audioExtension(type: string, head: Uint8Array): string {
  const starts = (magic: string) => [...magic].every((char, index) => head[index] === char.charCodeAt(0));
  if (type.includes('flac') || starts('fLaC')) return 'flac';
  if (type.includes('wav') || starts('RIFF')) return 'wav';
  if (type.includes('ogg') || type.includes('opus') || starts('OggS')) return 'ogg';
  if (type.includes('mp4') || type.includes('m4a')) return 'm4a';
  return 'mp3';
}

export async function elevenLabsAudioOutput(bytes: Blob, contentType: string, field: string): Promise<RunOutput> {
  if (bytes.size === 0) throw new Error('ElevenLabs returned an empty file.');
  const head = new Uint8Array(await bytes.slice(0, 4).arrayBuffer());
  return heldFile(bytes, audioExtension(contentType.toLowerCase(), head), field);
}

export async function audioReply(reply: Response, what: string): Promise<RunOutput> {
  if (!reply.ok) throw await refused(reply, what);
  return elevenLabsAudioOutput(await mediaBlob(reply, 'ElevenLabs', 'audio'), reply.headers.get('content-type') ?? '', 'audio');
}

export function elevenLabsTranscript(reply: unknown, withSpeakers: boolean): string | null {
  const record = asRecord(reply);
  if (Array.isArray(record.transcripts)) {
    const texts = record.transcripts.map((item) => elevenLabsTranscript(item, withSpeakers)).filter((text) => text !== null);
    return texts.length > 0 ? texts.join('\n\n') : null;
  }
  const words = asList(record.words);
  if (withSpeakers && words.length > 0) {
    const speakers: unknown[] = [];
    const groups: [number, string][] = [];
    let speaker = 0;
    for (const word of words) {
      const entry = asRecord(word);
      if (entry.speaker_id !== undefined && entry.speaker_id !== null) {
        if (!speakers.includes(entry.speaker_id)) speakers.push(entry.speaker_id);
        speaker = speakers.indexOf(entry.speaker_id);
      }
      const text = asText(entry.text) ?? '';
      const last = groups.at(-1);
      if (last && last[0] === speaker) last[1] += text;
      else groups.push([speaker, text]);
    }
    const lines = groups.filter(([, text]) => text.trim() !== '').map(([index, text]) => `Speaker ${index + 1}: ${text.trim()}`);
    if (lines.length > 0) return lines.join('\n');
  }
  return asText(record.text)?.trim() || null;
}
