// Joins a storyboard's clips into one film: a narration per clip, an optional voiceover over the
// whole, optional music ducked under speech, and the sound brought to even loudness.
import { ToolError, throwIfAborted } from '../errors';
import {
  clamp,
  pickInputs,
  settingBool,
  settingChoice,
  settingNumber,
  settingText,
  toolOutput,
  type ToolInput,
  type ToolOptions,
  type ToolResult,
  type ToolSettings,
} from '../conventions';
import { aacArgs, faststartArgs, h264Args, jobInputName, secondsArg } from '../ffmpeg/args';
import { runFfmpegJob } from '../ffmpeg/editor';
import { measureLoudness, probeMedia } from '../ffmpeg/probe';
import type { JobInput, MediaInfo } from '../ffmpeg/types';
import { sizeFor, type Size } from '../media';
import { containFilter, coverFilter } from '../videoFilters';
import { decibelArg, delayArg, loudnessGain, monoAwareSound, padAndCut, volumeArg } from './graph';

export type FilmParts = { clips: ToolInput[]; narrations: ToolInput[]; music: ToolInput | null; voiceover: ToolInput | null };

/** Which input is which; with nothing slotted, the unslotted sounds decide between narrations and music. */
export function filmParts(inputs: readonly ToolInput[]): FilmParts {
  const clips = pickInputs(inputs, 'clips', 'video');
  if (clips.length === 0) throw new ToolError('Assembling a film needs at least one clip.');
  let narrations = inputs.filter((i) => i.slot === 'narrations');
  let music = inputs.find((i) => i.slot === 'music') ?? null;
  const voiceover = inputs.find((i) => i.slot === 'voiceover') ?? null;
  if (narrations.length === 0 && !music && !voiceover) {
    const sounds = inputs.filter((i) => i.slot === null && i.kind === 'audio');
    if (sounds.length > clips.length || (sounds.length === 1 && clips.length > 1)) {
      music = sounds.at(-1)!;
      narrations = sounds.slice(0, -1);
    } else narrations = sounds;
  }
  if (narrations.length > clips.length) {
    throw new ToolError(
      `There are ${narrations.length} narrations for ${clips.length} clip${clips.length === 1 ? '' : 's'}; each clip takes one narration, in order.`,
    );
  }
  return { clips, narrations, music, voiceover };
}

export type FilmSettings = {
  fit: 'cover' | 'contain';
  narrationVolume: number;
  musicVolume: number;
  clipVolume: number;
  fadeOut: number;
  duck: boolean;
  voiceoverStart: number;
  hold: boolean;
};

export type FilmPlan = {
  clips: MediaInfo[];
  narrations: MediaInfo[];
  music: MediaInfo | null;
  voiceover: MediaInfo | null;
  frame: Size;
  rate: number;
  settings: FilmSettings;
};

export type FilmGraph = { picture: string; sound: string | null; length: number };

/** The picture and sound graphs of a film, and its length. */
export function filmGraph(plan: FilmPlan): FilmGraph {
  const { clips, narrations, music, voiceover, frame, rate, settings: s } = plan;
  const scenes = clips.map((clip, k) => (s.hold ? Math.max(clip.duration, narrations[k]?.duration ?? 0) : clip.duration));
  const total = scenes.reduce((sum, x) => sum + x, 0);
  if (voiceover) {
    const over = s.voiceoverStart + voiceover.duration + 0.5 - total;
    if (over > 0) scenes[scenes.length - 1]! += over;
  }
  const length = scenes.reduce((sum, x) => sum + x, 0);
  const fit = s.fit === 'cover' ? coverFilter(frame) : containFilter(frame);
  const picture = clips.map((clip, k) => {
    const held = scenes[k]! - clip.duration;
    return `[${k}:v:0]${fit},setsar=1,fps=${rate.toFixed(3)},format=yuv420p${held > 0.001 ? `,tpad=stop_mode=clone:stop_duration=${secondsArg(held)}` : ''}[v${k}]`;
  });
  picture.push(`${clips.map((_, k) => `[v${k}]`).join('')}concat=n=${clips.length}:v=1:a=0[v]`);
  const ownSound = s.clipVolume > 0 && clips.some((c) => c.audio !== null);
  if (narrations.length === 0 && !music && !voiceover && !ownSound) return { picture: picture.join(';'), sound: null, length };

  const sound: string[] = [];
  clips.forEach((clip, k) => {
    const scene = scenes[k]!;
    const narration = narrations[k];
    const spoken = narration ? `[${clips.length + k}:a:0]${monoAwareSound(narration)},volume=${volumeArg(s.narrationVolume)},${padAndCut(scene)}` : null;
    const own = s.clipVolume > 0 && clip.audio ? `[${k}:a:0]${monoAwareSound(clip)},volume=${volumeArg(s.clipVolume)},${padAndCut(scene)}` : null;
    if (spoken && own) sound.push(`${spoken}[n${k}]`, `${own}[o${k}]`, `[n${k}][o${k}]amix=inputs=2:duration=longest:normalize=0[a${k}]`);
    else if (spoken || own) sound.push(`${spoken ?? own}[a${k}]`);
    else sound.push(`anullsrc=channel_layout=stereo:sample_rate=48000,atrim=duration=${secondsArg(scene)}[a${k}]`);
  });
  sound.push(`${clips.map((_, k) => `[a${k}]`).join('')}concat=n=${clips.length}:v=0:a=1[scenes]`);
  let next = clips.length + narrations.length;
  let spoken = '[scenes]';
  const musicIndex = music ? next++ : -1;
  if (voiceover) {
    sound.push(
      `[${next}:a:0]${monoAwareSound(voiceover)},volume=${volumeArg(s.narrationVolume)},adelay=${delayArg(s.voiceoverStart)}:all=1,${padAndCut(length)}[voice]`,
      '[scenes][voice]amix=inputs=2:duration=first:normalize=0[spoken]',
    );
    spoken = '[spoken]';
  }
  if (music) {
    const f = clamp(s.fadeOut, 0, Math.min(30, length));
    const m = Math.min(music.duration, length);
    sound.push(
      `[${musicIndex}:a:0]${monoAwareSound(music)},alimiter=limit=0.7:level=false,volume=${volumeArg(s.musicVolume)},atrim=duration=${secondsArg(length)}` +
        (f > 0 ? `,afade=t=out:st=${secondsArg(Math.max(m - f, 0))}:d=${secondsArg(f)}` : '') +
        `,apad=whole_dur=${secondsArg(length)}[music]`,
    );
    if (s.duck && (narrations.length > 0 || voiceover)) {
      sound.push(
        `${spoken}asplit=2[talk][key]`,
        '[music][key]sidechaincompress=threshold=0.02:ratio=6:attack=15:release=350:makeup=1[bed]',
        '[talk][bed]amix=inputs=2:duration=first:normalize=0,alimiter=limit=0.89:level=false[a]',
      );
    } else sound.push(`${spoken}[music]amix=inputs=2:duration=first:normalize=0,alimiter=limit=0.89:level=false[a]`);
  } else sound.push(`${spoken}alimiter=limit=0.89:level=false[a]`);
  return { picture: picture.join(';'), sound: sound.join(';'), length };
}

/** The final sound graph once the mixed sound has been measured: one gain and a limiter. */
export function evenLoudnessGraph(mixIndex: number, gain: number): string {
  return `[${mixIndex}:a:0]volume=${decibelArg(gain)}dB,alimiter=limit=0.841:attack=5:release=60:level=false[a]`;
}

async function probeSound(job: JobInput, missing: string, options: ToolOptions): Promise<MediaInfo> {
  const info = await probeMedia(job, options);
  if (!info.audio) throw new ToolError(missing);
  return info;
}

function readSettings(settings: ToolSettings, spoken: boolean): FilmSettings {
  const volume = (key: string, fallback: number) => clamp(settingNumber(settings, key, fallback), 0, 2);
  return {
    fit: settingChoice(settings, 'fit', ['cover', 'contain'], 'cover'),
    narrationVolume: volume('narration_volume', 1),
    musicVolume: volume('music_volume', 0.25),
    clipVolume: volume('clip_volume', spoken ? 0 : 1),
    fadeOut: clamp(settingNumber(settings, 'fade_out', 2), 0, 30),
    duck: settingBool(settings, 'duck', true),
    voiceoverStart: clamp(settingNumber(settings, 'voiceover_start', 0.5), 0, 30),
    hold: settingBool(settings, 'hold', true),
  };
}

export async function assembleFilm(inputs: ToolInput[], settings: ToolSettings, options: ToolOptions): Promise<ToolResult> {
  const parts = filmParts(inputs);
  const ordered = [...parts.clips, ...parts.narrations, ...(parts.music ? [parts.music] : []), ...(parts.voiceover ? [parts.voiceover] : [])];
  const jobs = ordered.map((input, k) => jobInputName(input, k));
  const clips: MediaInfo[] = [];
  for (const job of jobs.slice(0, parts.clips.length)) {
    const info = await probeMedia(job, options);
    if (!info.video) throw new ToolError('That file has no video in it.');
    clips.push(info);
  }
  let at = parts.clips.length;
  const narrations: MediaInfo[] = [];
  for (let k = 0; k < parts.narrations.length; k += 1) narrations.push(await probeSound(jobs[at++]!, `Narration ${k + 1} has no sound in it.`, options));
  const music = parts.music ? await probeSound(jobs[at++]!, 'The music has no sound in it.', options) : null;
  const voiceover = parts.voiceover ? await probeSound(jobs[at]!, 'The voiceover has no sound in it.', options) : null;
  const first = clips[0]!.video!;
  const plan: FilmPlan = {
    clips,
    narrations,
    music,
    voiceover,
    frame: sizeFor(first, settingText(settings, 'aspect', 'original'), settingChoice(settings, 'fit', ['cover', 'contain'], 'cover'), null, { even: true }),
    rate: first.fps > 0 ? Math.min(first.fps, 60) : 24,
    settings: readSettings(settings, narrations.length > 0 || voiceover !== null),
  };
  const graph = filmGraph(plan);
  const L = secondsArg(graph.length);
  const inputArgs = (list: readonly JobInput[]) => list.flatMap((j) => ['-i', `/in/${j.name}`]);
  let sound = graph.sound;
  let finalInputs = jobs;
  const normalise = sound !== null && settingBool(settings, 'normalize', true);
  if (sound !== null && normalise) {
    const mixed = await runFfmpegJob(
      {
        inputs: jobs,
        output: 'mix.wav',
        duration: graph.length,
        span: [0, 0.3],
        args: () => [...inputArgs(jobs), '-filter_complex', sound!, '-map', '[a]', '-c:a', 'pcm_s16le', '-ar', '48000', '-t', L, 'mix.wav'],
      },
      options,
    );
    throwIfAborted(options.signal);
    const mix: JobInput = { name: 'mix.wav', blob: new Blob([mixed as BlobPart], { type: 'audio/wav' }) };
    const gain = loudnessGain(await measureLoudness(mix, { signal: options.signal }), -16, -1.5);
    sound = evenLoudnessGraph(jobs.length, gain);
    finalInputs = [...jobs, mix];
  }
  throwIfAborted(options.signal);
  const filter = sound === null ? graph.picture : `${graph.picture};${sound}`;
  const bytes = await runFfmpegJob(
    {
      inputs: finalInputs,
      output: 'out.mp4',
      duration: graph.length,
      span: normalise ? [0.35, 1] : [0, 1],
      args: (enc) => [
        ...inputArgs(finalInputs),
        '-filter_complex',
        filter,
        '-map',
        '[v]',
        ...(sound === null ? ['-an'] : ['-map', '[a]', ...aacArgs()]),
        ...h264Args(enc, plan.frame, plan.rate),
        '-t',
        L,
        ...faststartArgs(),
        'out.mp4',
      ],
    },
    options,
  );
  return toolOutput(bytes, 'film', 'mp4');
}
