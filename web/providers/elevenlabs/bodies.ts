// The JSON bodies of speech, sound effects and music, from the step's settings.
import { numberParam, textParam } from '../mediaAdapterRoutines';
import { boolParam, clampNumber } from '../speechRoutines';
import type { RunInput } from '../types';
import { DEFAULT_TTS_MODEL, MUSIC_MODELS, SOUND_MODEL, TTS_MODEL_LIMITS } from './catalogue';

export const OUTPUT_FORMAT = 'output_format=mp3_44100_128';

export const roundHalfAway = (value: number) => Math.sign(value) * Math.round(Math.abs(value));

export function required(input: RunInput, name: string, label: string): string {
  const text = textParam(input, name);
  if (text === null) throw new Error(`${label} is empty.`);
  return text;
}

function setNumber(body: Record<string, unknown>, input: RunInput, name: string, min: number, max: number, as = name) {
  const value = numberParam(input, name);
  if (value !== null) body[as] = clampNumber(value, min, max);
}

function setBoolean(body: Record<string, unknown>, input: RunInput, name: string) {
  const value = boolParam(input, name);
  if (value !== null) body[name] = value;
}

export function voiceSettings(input: RunInput, model: string): Record<string, unknown> | null {
  const settings: Record<string, unknown> = {};
  const stability = numberParam(input, 'stability');
  if (stability !== null) {
    const held = clampNumber(stability, 0, 1);
    // Eleven v3 takes three stability steps only: creative, natural, robust.
    settings.stability = model === 'eleven_v3' ? Math.round(held * 2) / 2 : held;
  }
  setNumber(settings, input, 'similarity_boost', 0, 1);
  setNumber(settings, input, 'style', 0, 1);
  setNumber(settings, input, 'speed', 0.7, 1.2);
  setBoolean(settings, input, 'use_speaker_boost');
  return Object.keys(settings).length > 0 ? settings : null;
}

export function elevenLabsSpeechBody(input: RunInput): Record<string, unknown> {
  const text = required(input, 'text', 'The script');
  const model = textParam(input, 'model_id') ?? DEFAULT_TTS_MODEL;
  const limit = TTS_MODEL_LIMITS.find(([id]) => id === model);
  const length = [...text].length;
  if (limit && length > limit[1]) {
    const grouped = (n: number) => n.toLocaleString('en-US');
    throw new Error(
      `The script is ${grouped(length)} characters and ${limit[2]} takes up to ${grouped(limit[1])}. Split it, or pick Flash v2.5 for long reads.`,
    );
  }
  const body: Record<string, unknown> = { text, model_id: model };
  const settings = voiceSettings(input, model);
  if (settings) body.voice_settings = settings;
  const language = textParam(input, 'language_code');
  if (language !== null && model !== DEFAULT_TTS_MODEL) body.language_code = language;
  return body;
}

export function elevenLabsSoundBody(input: RunInput): Record<string, unknown> {
  const body: Record<string, unknown> = { text: required(input, 'text', 'The description'), model_id: SOUND_MODEL };
  setNumber(body, input, 'duration_seconds', 0.5, 30);
  setNumber(body, input, 'prompt_influence', 0, 1);
  setBoolean(body, input, 'loop');
  return body;
}

export function elevenLabsMusicBody(input: RunInput): Record<string, unknown> {
  const body: Record<string, unknown> = {
    prompt: required(input, 'prompt', 'The music prompt'),
    model_id: textParam(input, 'model_id') ?? MUSIC_MODELS[0],
  };
  const seconds = numberParam(input, 'duration_seconds');
  if (seconds !== null) body.music_length_ms = roundHalfAway(clampNumber(seconds, 3, 600) * 1000);
  setBoolean(body, input, 'force_instrumental');
  return body;
}
