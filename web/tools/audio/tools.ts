// The sound tools: trim, join, mix and convert, on decoded samples; MP3 output goes through FFmpeg.
import { ToolError, throwIfAborted } from '../errors';
import {
  clamp,
  cutAtWords,
  pickInput,
  pickInputs,
  settingChoice,
  settingNumber,
  settingText,
  toolOutput,
  type ToolInput,
  type ToolOptions,
  type ToolResult,
  type ToolSettings,
} from '../conventions';
import { toMp3 } from '../ffmpeg/convert';
import { timeRange } from '../media';
import { SAMPLE_RATE, applyFades, decodeAudio, fitChannels, limitPeak, offlineContext, soundLength, writeWav, type Sound } from './sound';

async function writeResult(
  channels: readonly Float32Array[],
  settings: ToolSettings,
  base: string,
  options: ToolOptions,
  format?: 'wav' | 'mp3',
): Promise<ToolResult> {
  const chosen = format ?? settingChoice(settings, 'format', ['wav', 'mp3'], 'wav');
  throwIfAborted(options.signal);
  const wav = writeWav(channels, SAMPLE_RATE);
  if (chosen === 'wav') {
    options.onProgress?.(1);
    return toolOutput(wav, base, 'wav');
  }
  options.onProgress?.(0.5);
  const mp3 = await toMp3(
    new Blob([wav as BlobPart], { type: 'audio/wav' }),
    'sound.wav',
    { signal: options.signal, onProgress: options.onProgress },
    [0.5, 1],
  );
  return toolOutput(mp3, base, 'mp3');
}

function decode(input: ToolInput, options: ToolOptions): Promise<Sound> {
  return decodeAudio(input, { signal: options.signal });
}

/** Decodes the sounds one after another, reporting 0.4 of the progress over them. */
async function decodeAll(inputs: readonly ToolInput[], options: ToolOptions): Promise<Sound[]> {
  const sounds: Sound[] = [];
  for (const input of inputs) {
    sounds.push(await decode(input, options));
    options.onProgress?.(0.4 * (sounds.length / inputs.length));
  }
  return sounds;
}

export async function trimAudio(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const input = pickInput(inputs, 'audio', 'audio', 'a sound');
  const sound = await decode(input, options);
  const rate = sound.sampleRate;
  const length = soundLength(sound);
  const cut = await cutAtWords(async () => input.blob, settings, length / rate, options);
  const range = timeRange(cut.start, cut.end, length / rate);
  const from = Math.round(range.start * rate);
  const to = Math.min(length, Math.round(range.end * rate));
  const channels = sound.channels.map((c) => c.slice(from, to));
  const h = (to - from) / rate;
  const fadeIn = clamp(settingNumber(settings, 'fade_in', 0), 0, h);
  const fadeOut = clamp(settingNumber(settings, 'fade_out', 0), 0, h - Math.min(fadeIn, h / 2));
  applyFades(channels, rate, fadeIn, fadeOut);
  return writeResult(channels, settings, 'trimmed', options);
}

export async function joinAudio(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const picked = pickInputs(inputs, 'audio', 'audio');
  if (picked.length < 2) throw new ToolError('Joining needs at least two sounds.');
  const sounds = await decodeAll(picked, options);
  const count = Math.max(...sounds.map((s) => s.channels.length));
  const gap = Math.round(clamp(settingNumber(settings, 'gap', 0), 0, 30) * SAMPLE_RATE);
  const total = sounds.reduce((sum, s) => sum + soundLength(s), 0) + gap * (sounds.length - 1);
  const out = Array.from({ length: count }, () => new Float32Array(total));
  let at = 0;
  for (const sound of sounds) {
    fitChannels(sound.channels, count).forEach((channel, c) => out[c]!.set(channel, at));
    at += soundLength(sound) + gap;
  }
  return writeResult(out, settings, 'joined', options);
}

export async function mixAudio(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const picked = pickInputs(inputs, 'audio', 'audio');
  if (picked.length < 2) throw new ToolError('Mixing needs at least two sounds.');
  const tracks: { sound: Sound; volume: number; start: number }[] = [];
  for (const [k, input] of picked.entries()) {
    const sound = await decode(input, options);
    const volume = clamp(settingNumber(settings, `volume_${k + 1}`, 1), 0, 2);
    const start = Math.max(0, settingNumber(settings, `start_${k + 1}`, 0));
    tracks.push({ sound, volume, start });
    options.onProgress?.(0.4 * ((k + 1) / picked.length));
  }
  const channels = Math.max(...tracks.map((t) => t.sound.channels.length), 1);
  const length = Math.max(...tracks.map((t) => Math.round(t.start * SAMPLE_RATE) + soundLength(t.sound)));
  const context = offlineContext(channels, length, SAMPLE_RATE);
  for (const track of tracks) {
    const own = Math.max(1, track.sound.channels.length);
    const buffer = context.createBuffer(own, Math.max(1, soundLength(track.sound)), SAMPLE_RATE);
    track.sound.channels.forEach((channel, c) => buffer.copyToChannel(channel as Float32Array<ArrayBuffer>, c));
    const source = context.createBufferSource();
    source.buffer = buffer;
    const gain = context.createGain();
    gain.gain.value = track.volume;
    source.connect(gain).connect(context.destination);
    source.start(track.start);
  }
  const rendered = await context.startRendering();
  throwIfAborted(options.signal);
  const out: Float32Array[] = [];
  for (let c = 0; c < Math.min(2, rendered.numberOfChannels); c += 1) out.push(new Float32Array(rendered.getChannelData(c)));
  limitPeak(out);
  return writeResult(out, settings, 'mix', options);
}

export async function convertAudio(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const input = pickInput(inputs, 'source', 'audio', 'a sound');
  const format = settingText(settings, 'format', 'mp3').toLowerCase();
  if (format === 'mp3') {
    const mp3 = await toMp3(input.blob, input.name, { signal: options.signal, onProgress: options.onProgress });
    return toolOutput(mp3, 'converted', 'mp3');
  }
  if (format !== 'wav') throw new ToolError(`A sound converts to mp3 or wav, not ${format}.`);
  const sound = await decode(input, options);
  return writeResult(sound.channels, settings, 'converted', options, 'wav');
}
