// The sound, caption, card, added-sound, film and export tools on real FFmpeg WebAssembly and the
// browser's own audio decoding, against the served app, on the small files of e2e/fixtures/media.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { openMediaPage, type ClipHelper, type ClipInput } from './mediaPage';
import { useTalvoSession } from './session';

const session = useTalvoSession();

type Wav = {
  rate: number;
  channels: number;
  frames: number;
  peak: number;
  peakSample: number;
  at: (frame: number, channel?: number) => number;
  envelope: (from: number, to: number) => number;
};
type Helpers = ClipHelper & {
  wav(blob: Blob): Promise<Wav>;
  /** A mono 16-bit WAV of a 440 Hz tone at the given level (0 for silence). */
  tone(seconds: number, level: number, rate?: number): ClipInput;
  fails(p: Promise<unknown>): Promise<string>;
};

async function toolPage(): Promise<Page> {
  const page = await openMediaPage(session);
  await page.evaluate(() => {
    const w = window as unknown as Record<string, unknown>;
    w.wav = async (blob: Blob) => {
      const view = new DataView(await blob.arrayBuffer());
      const channels = view.getUint16(22, true);
      // FFmpeg's own WAV files put other chunks before the samples
      let data = 12;
      while (String.fromCharCode(...new Uint8Array(view.buffer, data, 4)) !== 'data') data += 8 + view.getUint32(data + 4, true);
      const frames = view.getUint32(data + 4, true) / (2 * channels);
      const at = (frame: number, channel = 0) => view.getInt16(data + 8 + 2 * (frame * channels + channel), true);
      let peakSample = 0;
      for (let k = 0; k < frames * channels; k += 1) {
        const s = view.getInt16(data + 8 + 2 * k, true);
        if (Math.abs(s) > Math.abs(peakSample)) peakSample = s;
      }
      const rate = view.getUint32(24, true);
      const envelope = (from: number, to: number) => {
        let m = 0;
        for (let f = Math.round(from * rate); f < Math.min(frames, Math.round(to * rate)); f += 1) m = Math.max(m, Math.abs(at(f)));
        return m / 32767;
      };
      return { rate, channels, frames, peak: Math.abs(peakSample) / 32767, peakSample, at, envelope };
    };
    w.tone = (seconds: number, level: number, rate = 48000) => {
      const frames = Math.round(seconds * rate);
      const bytes = new DataView(new ArrayBuffer(44 + 2 * frames));
      const text = (at: number, s: string) => [...s].forEach((c, i) => bytes.setUint8(at + i, c.charCodeAt(0)));
      text(0, 'RIFF');
      bytes.setUint32(4, 36 + 2 * frames, true);
      text(8, 'WAVEfmt ');
      bytes.setUint32(16, 16, true);
      bytes.setUint16(20, 1, true);
      bytes.setUint16(22, 1, true);
      bytes.setUint32(24, rate, true);
      bytes.setUint32(28, rate * 2, true);
      bytes.setUint16(32, 2, true);
      bytes.setUint16(34, 16, true);
      text(36, 'data');
      bytes.setUint32(40, 2 * frames, true);
      for (let f = 0; f < frames; f += 1) bytes.setInt16(44 + 2 * f, Math.round(level * 32767 * Math.sin((2 * Math.PI * 440 * f) / rate)), true);
      return { blob: new Blob([bytes.buffer], { type: 'audio/wav' }), name: '00000000000000bb.wav', kind: 'audio', slot: null };
    };
    w.fails = (p: Promise<unknown>) =>
      p.then(
        () => 'no failure',
        (e: Error) => `${e.name}: ${e.message}`,
      );
  });
  return page;
}

test('sounds are cut, faded, joined, mixed and converted at 48 kHz', { timeout: 240_000 }, async () => {
  const page = await toolPage();
  const r = await page.evaluate(async () => {
    const h = window as unknown as Helpers;
    const { runTool } = window.__talvoTestBridge.tools;
    const tone = await h.clip('tone.mp3');
    const cut = await h.wav((await runTool('trim-audio', [tone], { start: 1, end: 2 })).blob);
    const faded = await h.wav((await runTool('trim-audio', [tone], { start: 0.5, end: 4.5, fade_in: 3, fade_out: 3 })).blob);
    const progress: number[] = [];
    const joinedResult = await runTool(
      'join-audio',
      [await h.clip('mono.wav'), await h.clip('stereo.wav')],
      { gap: 45 },
      { onProgress: (f) => progress.push(f) },
    );
    const joined = await h.wav(joinedResult.blob);
    const mixed = await h.wav((await runTool('mix-audio', [await h.clip('mono.wav'), await h.clip('stereo.wav')], { volume_1: 2, volume_2: 2 })).blob);
    const later = await h.wav((await runTool('mix-audio', [await h.clip('mono.wav'), await h.clip('stereo.wav')], { start_2: 3 })).blob);
    const aiffInput = await h.clip('sound.aiff', 'source');
    const browserReadsAiff = await new OfflineAudioContext(2, 1, 48000).decodeAudioData(await aiffInput.blob.arrayBuffer()).then(
      () => true,
      () => false,
    );
    const aiff = await runTool('convert', [aiffInput], { format: 'wav' });
    const mp3 = await runTool('trim-audio', [await h.clip('stereo.wav')], { start: 0.1, format: 'mp3' });
    const mp3Info = await window.__talvoTestBridge.tools.probeMedia({ name: 'in0.mp3', blob: mp3.blob });
    return {
      cut: [cut.rate, cut.channels, cut.frames],
      // the fade-in is 3 s (half-way at 1.5 s); the fade-out shrinks to 2 s (half-way 1 s before the end)
      fades: [faded.envelope(1.49, 1.51), faded.envelope(2.99, 3.01), faded.envelope(3.5, 3.51)].map((x) => Math.round((x / 0.8) * 20) / 20),
      joined: [joined.rate, joined.channels, joined.frames, joined.at(100, 0) === joined.at(100, 1), joined.envelope(1, 30)],
      progress: progress.slice(0, 2),
      mixed: [mixed.channels, mixed.peakSample, later.frames],
      aiff: [browserReadsAiff, aiff.name, (await h.wav(aiff.blob)).frames],
      mp3: [mp3.name, mp3Info.audio?.codec, Math.abs(mp3Info.duration - 0.4) < 0.06],
      flac: await h.fails(runTool('convert', [{ ...tone, slot: 'source' }], { format: 'flac' })),
    };
  });
  expect(r).toEqual({
    cut: [48000, 1, 48000],
    fades: [0.5, 0.5, 0.25],
    joined: [48000, 2, 24000 + 30 * 48000 + 24000, true, 0],
    progress: [0.2, 0.4],
    mixed: [2, expect.toSatisfy((s: number) => s === 32439 || s === -32440), 3 * 48000 + 24000],
    aiff: [false, 'converted.wav', 48000],
    mp3: ['trimmed.mp3', 'mp3', true],
    flac: 'ToolError: A sound converts to mp3 or wav, not flac.',
  });
  await page.close();
});

test('a title card and captions drawn on the picture only while they are said', { timeout: 240_000 }, async () => {
  const page = await toolPage();
  const r = await page.evaluate(async () => {
    const h = window as unknown as Helpers;
    const { tools } = window.__talvoTestBridge;
    const card = await tools.runTool('title-card', [], { title: 'Launch day', aspect: '9:16', size_from: 'aspect', seconds: 3 });
    const cardInfo = await tools.probeMedia({ name: 'in0.mp4', blob: card.blob });
    const clip = await h.clip('clip.mp4');
    const labels: string[] = [];
    const captioned = await tools.runTool(
      'add-captions',
      [clip],
      { timings: JSON.stringify([{ start: 0.5, end: 1.5, text: 'HELLO THERE' }]), style: 'boxed' },
      {
        onProgress: (_f, l) => l && labels.push(l),
      },
    );
    // the caption band (bottom of a landscape frame) compared with the same frame without captions
    const band = async (blob: Blob, time: number) => {
      const frame = await tools.runTool('extract-frame', [{ ...clip, blob }], { time: String(time) });
      const img = await tools.loadImage(frame.blob);
      const c = tools.drawFrame(img.source, img);
      img.close();
      return tools.drawingContext(c).getImageData(0, Math.round(0.6 * img.height), img.width, Math.round(0.22 * img.height)).data as Uint8ClampedArray;
    };
    const difference = async (time: number) => {
      const [a, b] = [await band(captioned.blob, time), await band(clip.blob, time)];
      let sum = 0;
      for (let k = 0; k < a.length; k += 4) sum += Math.abs(a[k]! - b[k]!) + Math.abs(a[k + 1]! - b[k + 1]!) + Math.abs(a[k + 2]! - b[k + 2]!);
      return sum / (a.length / 4) / 3;
    };
    return {
      card: [
        card.name,
        cardInfo.video?.width,
        cardInfo.video?.height,
        Math.round(cardInfo.duration * 10) / 10,
        cardInfo.audio?.codec,
        cardInfo.audio?.channels,
        cardInfo.audio?.sampleRate,
      ],
      captioned: captioned.name,
      labels: labels.filter((l) => l !== 'loading the editor'),
      inside: await difference(1),
      outside: await difference(3),
      noWords: await h.fails(tools.runTool('add-captions', [clip], {})),
    };
  });
  expect(r.card).toEqual(['card.mp4', 1080, 1920, 3, 'aac', 2, 48000]);
  expect(r.captioned).toBe('captioned.mp4');
  expect(r.labels).toEqual(['drawing the captions']);
  expect(r.inside).toBeGreaterThan(20);
  expect(r.outside).toBeLessThan(8);
  expect(r.noWords).toBe(
    "ToolError: Give the words to show: the narration's script, or a transcript with timings. (No provider that can transcribe is connected to find the words by itself.)",
  );
  await page.close();
});

test('sound laid under a video and a still, a film at even loudness, and platform exports', { timeout: 420_000 }, async () => {
  const page = await toolPage();
  const r = await page.evaluate(async () => {
    const h = window as unknown as Helpers;
    const { tools } = window.__talvoTestBridge;
    const soundOf = async (blob: Blob) => {
      const wav = await tools.toWav(blob, 'in.mp4');
      return h.wav(new Blob([wav as BlobPart]));
    };
    const looped = await tools.runTool('add-audio', [await h.clip('long.mp4'), h.tone(10, 0.5)], { loop: true });
    const loopedInfo = await tools.probeMedia({ name: 'in0.mp4', blob: looped.blob });
    const loopedSound = await soundOf(looped.blob);
    const still = await tools.runTool('add-audio', [await h.clip('alpha.png', 'video'), h.tone(42, 0.3, 8000)], { start: 1 });
    const stillInfo = await tools.probeMedia({ name: 'in0.mp4', blob: still.blob });

    const film = await tools.runTool(
      'assemble-film',
      [
        await h.clip('clip.mp4', 'clips'),
        await h.clip('clip2.mp4', 'clips'),
        { ...h.tone(3, 0.05), slot: 'narrations' },
        { ...h.tone(3, 0.05), slot: 'narrations' },
        { ...h.tone(8, 0.05), slot: 'music' },
      ],
      {},
    );
    const filmInfo = await tools.probeMedia({ name: 'in0.mp4', blob: film.blob });
    const filmLoudness = await tools.measureLoudness({ name: 'in0.mp4', blob: film.blob });

    // the hash of every video packet, in order
    const packets = async (blob: Blob) => {
      const listed = await tools.runJob(
        (job) =>
          job.probe([
            '-v',
            'error',
            '-select_streams',
            'v:0',
            '-show_packets',
            '-show_data_hash',
            'md5',
            '-show_entries',
            'packet=data_hash',
            '-of',
            'csv=p=0',
            '/in/in0.mp4',
          ]),
        [{ name: 'in0.mp4', blob }],
      );
      return listed.split('\n').filter((line) => line.startsWith('MD5:'));
    };
    const tall = await h.clip('tall.mp4');
    const tiktok = await tools.runTool('export-for', [tall], { platform: 'tiktok' });
    const reels = await tools.runTool('export-for', [await h.clip('wide.mp4')], { platform: 'reels' });
    const reelsInfo = await tools.probeMedia({ name: 'in0.mp4', blob: reels.blob });
    const frame = await tools.runTool('extract-frame', [{ ...reels, slot: null, name: 'x.mp4' }], { time: '0.5' });
    const img = await tools.loadImage(frame.blob);
    const pixels = tools.drawingContext(tools.drawFrame(img.source, img)).getImageData(0, 0, img.width, 300).data as Uint8ClampedArray;
    img.close();
    let bright = 0;
    for (let k = 0; k < pixels.length; k += 4) bright += pixels[k]! + pixels[k + 1]! + pixels[k + 2]!;
    return {
      looped: [
        looped.name,
        Math.round(loopedInfo.duration),
        loopedSound.envelope(25, 26) > 0.3,
        loopedSound.envelope(29.2, 29.3) > 0.05,
        loopedSound.envelope(29.98, 30) < 0.05,
      ],
      still: [still.name, Math.round(stillInfo.duration), stillInfo.video?.fps, stillInfo.video?.width, stillInfo.video?.height],
      film: [film.name, Math.round(filmInfo.duration), filmInfo.video?.width, filmInfo.audio !== null],
      filmLoudness: filmLoudness?.i ?? null,
      tiktok: [
        tiktok.name,
        ...(await Promise.all([packets(tiktok.blob), packets(tall.blob)]).then(([after, before]) => [after.length, after.join() === before.join()])),
      ],
      reels: [reels.name, reelsInfo.video?.width, reelsInfo.video?.height],
      barBrightness: bright / (pixels.length / 4) / 3,
    };
  });
  expect(r.looped).toEqual(['with-audio.mp4', 30, true, true, true]);
  expect(r.still).toEqual(['with-audio.mp4', 43, 10, 200, 100]);
  // the second clip (2 s) is held under its 3 s narration
  expect(r.film).toEqual(['film.mp4', 7, 320, true]);
  expect(Math.abs(r.filmLoudness! + 16)).toBeLessThanOrEqual(1);
  expect(r.tiktok).toEqual(['for-tiktok.mp4', 60, true]);
  expect(r.reels).toEqual(['for-reels.mp4', 1080, 1920]);
  // blurred bars carry the picture's colours; black bars would be about 0
  expect(r.barBrightness).toBeGreaterThan(20);
  await page.close();
});
