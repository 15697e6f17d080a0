// Test stand-ins for the sound, caption and film tools: an FFmpeg editor that answers probes and
// loudness readings from a table and records every command, a recording canvas, and an offline
// audio context that "decodes" JSON sample lists.
import { configureEditor, type EditorTimers } from '../ffmpeg/editor';
import { FakeFfmpegWorker } from '../ffmpeg/fakeWorker';

export type FakeMedia = {
  duration: number;
  video?: { width: number; height: number; fps?: number; codec?: string; rotation?: number };
  audio?: { codec?: string; channels?: number };
  format?: string;
};

function probeJson(m: FakeMedia): string {
  const streams: Record<string, unknown>[] = [];
  if (m.video) {
    streams.push({
      codec_type: 'video',
      codec_name: m.video.codec ?? 'h264',
      width: m.video.width,
      height: m.video.height,
      avg_frame_rate: `${m.video.fps ?? 30}/1`,
      pix_fmt: 'yuv420p',
      ...(m.video.rotation ? { side_data_list: [{ rotation: m.video.rotation }] } : {}),
    });
  }
  if (m.audio) streams.push({ codec_type: 'audio', codec_name: m.audio.codec ?? 'aac', sample_rate: '48000', channels: m.audio.channels ?? 2 });
  return JSON.stringify({ streams, format: { duration: String(m.duration), format_name: m.format ?? 'mov,mp4,m4a,3gp,3g2,mj2' } });
}

/** Timers whose clock only moves when a test says so. */
class StepTimers implements EditorTimers {
  time = 0;
  private readonly intervals = new Map<number, () => void>();
  private next = 1;
  now = () => this.time;
  setTimeout = () => this.next++;
  clearTimeout = () => undefined;
  setInterval = (fn: () => void) => {
    this.intervals.set(this.next, fn);
    return this.next++;
  };
  clearInterval = (h: unknown) => void this.intervals.delete(h as number);
  advance(ms: number): void {
    this.time += ms;
    for (const fn of [...this.intervals.values()]) fn();
  }
}

export type ScriptedEditor = {
  /** Every command run, without the encoder listing, probes and loudness readings. */
  jobs: string[][];
  /** Commands that answer with a hang instead of running (by their output's name). */
  hangs: Set<string>;
  /** Commands that fail (by their output's name). */
  fails: Set<string>;
  /** What a command writes (by its output's name), instead of a short stand-in. */
  outputs: Map<string, Uint8Array>;
  timers: StepTimers;
};

/** Puts a scripted editor in place; media are looked up by the mounted file's name (in0.mp4 …). */
export function scriptedEditor(media: Record<string, FakeMedia>, loudness: { i: number; peak: number } | null = { i: -20, peak: 0.5 }): ScriptedEditor {
  const state: ScriptedEditor = { jobs: [], hangs: new Set(), fails: new Set(), outputs: new Map(), timers: new StepTimers() };
  configureEditor({
    timers: state.timers,
    makeWorker: () =>
      new FakeFfmpegWorker((args, w) => {
        const target = args.find((a) => a.startsWith('/in/'))?.slice(4) ?? '';
        if (args.includes('/probe.out')) {
          const m = media[target];
          w.files.set('/probe.out', new TextEncoder().encode(m ? probeJson(m) : ''));
          return 0;
        }
        if (args.some((a) => a.startsWith('ebur128'))) {
          if (loudness) w.files.set('/loud.txt', new TextEncoder().encode(`lavfi.r128.I=${loudness.i}\nlavfi.r128.true_peaks_ch0=${loudness.peak}\n`));
          return 0;
        }
        const out = args.at(-1)!;
        state.jobs.push(args);
        if (state.hangs.has(out)) return 'hang';
        if (state.fails.has(out)) return 1;
        w.files.set(`/${out}`, state.outputs.get(out) ?? new TextEncoder().encode(`made ${out}`));
        return 0;
      }),
  });
  return state;
}

export function restoreEditor(): void {
  configureEditor();
}

/** A 2D context that records what is drawn and measures every character as half the font size. */
class RecordingContext {
  font = '10px sans-serif';
  fillStyle = '';
  strokeStyle = '';
  lineWidth = 1;
  lineJoin = '';
  textAlign = '';
  textBaseline = '';
  imageSmoothingEnabled = true;
  imageSmoothingQuality = 'low';
  readonly calls: { op: string; text?: string; x?: number; y?: number; font?: string; style?: string; w?: number; h?: number }[] = [];
  constructor(readonly canvas: FakeCanvas) {}
  private size(): number {
    return Number(/(\d+(?:\.\d+)?)px/.exec(this.font)?.[1] ?? 10);
  }
  measureText(text: string) {
    return { width: text.length * this.size() * 0.5 };
  }
  fillText(text: string, x: number, y: number) {
    this.calls.push({ op: 'fillText', text, x, y, font: this.font, style: this.fillStyle });
  }
  strokeText(text: string, x: number, y: number) {
    this.calls.push({ op: 'strokeText', text, x, y, style: this.strokeStyle });
  }
  fillRect(x: number, y: number, w: number, h: number) {
    this.calls.push({ op: 'fillRect', x, y, w, h, style: this.fillStyle });
  }
  drawImage(_s: unknown, x: number, y: number, w: number, h: number) {
    this.calls.push({ op: 'drawImage', x, y, w, h });
  }
  fill() {
    this.calls.push({ op: 'fill', style: this.fillStyle });
  }
  beginPath() {}
  moveTo() {}
  arcTo() {}
  closePath() {}
}

export class FakeCanvas {
  static made: FakeCanvas[] = [];
  readonly context = new RecordingContext(this);
  constructor(
    public width: number,
    public height: number,
  ) {
    FakeCanvas.made.push(this);
  }
  getContext() {
    return this.context;
  }
  convertToBlob() {
    return Promise.resolve(new Blob([`png ${this.width}x${this.height}`], { type: 'image/png' }));
  }
}

/** A sound file for the fake context: its channels as JSON, decoded as is at 48 kHz. */
export function soundFile(channels: number[][], name = 'a.wav', slot: string | null = null) {
  return { blob: new Blob([JSON.stringify(channels)]), name, kind: 'audio', slot };
}

/** An offline context whose decoder reads soundFile's JSON and fails on anything else. */
export class JsonAudioContext {
  static decoded = 0;
  constructor(
    readonly channels: number,
    readonly length: number,
    readonly sampleRate: number,
  ) {}
  async decodeAudioData(bytes: ArrayBuffer) {
    const data = JSON.parse(new TextDecoder().decode(bytes)) as number[][];
    JsonAudioContext.decoded += 1;
    const arrays = data.map((c) => Float32Array.from(c));
    return { numberOfChannels: arrays.length, sampleRate: this.sampleRate, length: arrays[0]?.length ?? 0, getChannelData: (c: number) => arrays[c]! };
  }
}
