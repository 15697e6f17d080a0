// Video and sound results of other formats than MP4, MP3 and WAV in the real WebKitGTK window,
// shown by the app's own result cards: a WebM video, an Ogg Opus sound and an M4A sound, each
// over 8 MB, play from the window's media server (not from a blob URL, which the web view cannot
// play past 2 MiB), to their end, again from their start, and from two seconds before their end.
// A format the player has no decoder for, and a file it cannot read, say so on their cards.
// Needs a build with the test seams (TALVO_SEAMS_BIN), which runs a test script in the page.
import { copyFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { pageModule } from './harness';
import { writeLargeSound, writeLargeWebm } from './largeMedia';
import { PAGE_HELPERS, runInWindow, windowUnavailable } from './scriptedWindow';

interface Result {
  title: string;
  kind: 'video' | 'audio';
  /** The stored file's extension. */
  ext: string;
  /** Where the test made it. */
  made: string;
  bytes: number;
}

/** Played to their end, again, and from near their end, with the type the server gives them. */
const PLAYED: Array<Omit<Result, 'made' | 'bytes'> & { type: string }> = [
  { title: 'Noise film', kind: 'video', ext: 'webm', type: 'video/webm' },
  { title: 'Opus noise', kind: 'audio', ext: 'opus', type: 'audio/ogg' },
  { title: 'M4A noise', kind: 'audio', ext: 'm4a', type: 'audio/mp4' },
];
/** Shown with their card's message instead of a player. */
const REFUSED: Array<Omit<Result, 'made' | 'bytes'> & { message: string }> = [
  // Windows Media: the player has no decoder for it, so it is not even tried.
  { title: 'Windows film', kind: 'video', ext: 'wmv', message: "Talvo can't play this video's format." },
  { title: 'Windows sound', kind: 'audio', ext: 'wma', message: "Talvo can't play this sound's format." },
  // Named as Matroska, served as such, but nothing the player can read: it learns so when played,
  // and says it could not read the file (its format is one it plays).
  { title: 'Broken film', kind: 'video', ext: 'mkv', message: 'Talvo could not read this video file.' },
];

const scratch = mkdtempSync(join(tmpdir(), 'talvo-window-types-'));
const results: Result[] = [];

beforeAll(async () => {
  if (windowUnavailable) return;
  for (const { title, kind, ext } of PLAYED) {
    const made = join(scratch, `${title}.${ext}`);
    const bytes = ext === 'webm' ? await writeLargeWebm(made, { seconds: 6, megabytes: 9 }) : (await writeLargeSound(made, ext as 'opus' | 'm4a', 8.5)).bytes;
    results.push({ title, kind, ext, made, bytes });
  }
  for (const { title, kind, ext } of REFUSED) {
    const made = join(scratch, `${title}.${ext}`);
    // Over 2 MiB, so that the page reads it from the media server rather than as a blob.
    const bytes = randomBytes(3 * 1024 * 1024);
    writeFileSync(made, bytes);
    results.push({ title, kind, ext, made, bytes: bytes.length });
  }
}, 300_000);

afterAll(() => rmSync(scratch, { recursive: true, force: true }));

/** The card script's module as a plain script: the window's test hook drops module exports. */
const cardsScript = async () => (await pageModule('resultCardsPage.ts')).replace(/^export\s*\{[^}]*\};?\s*$/gm, '');

test('WebM, Ogg Opus and M4A results over 8 MB play from the media server; formats it cannot play say so', { timeout: 600_000 }, async (context) => {
  context.skip(windowUnavailable, 'needs the test-seams build and a display');
  const cards = await cardsScript();
  const stored = (dataDir: string) =>
    results.map((result, k) => ({
      title: result.title,
      output_kind: result.kind,
      output_path: join(dataDir, 'artifacts', `${k.toString(16).padStart(16, '0')}.${result.ext}`),
    }));

  type Played = {
    title: string;
    src: string;
    type: string;
    bytes: number;
    still: boolean;
    ended: boolean;
    replayed: boolean;
    seekedTo: number;
    duration: number;
  };
  const found = await runInWindow({
    prepare: (dataDir) => {
      mkdirSync(join(dataDir, 'artifacts'), { recursive: true });
      stored(dataDir).forEach((node, k) => copyFileSync(results[k]!.made, node.output_path));
    },
    script: (dataDir) => `(async () => {
${PAGE_HELPERS}
${cards}
  const report = { played: [], refused: [] };
  try {
    const results = ${JSON.stringify(stored(dataDir))};
    window.__talvoResultCards.showResults(results);
    const cardOf = (title) => until('the card of ' + title, () => document.querySelector('[data-title="' + title + '"]'), 60);
    // An event of a player, or its error, within a deadline that only ends a run that would hang.
    const event = (element, name, seconds) => new Promise((settle, fail) => {
      const timer = setTimeout(() => fail(new Error('no ' + name + ' in ' + seconds + ' s (' + mediaState(element) + ')')), seconds * 1000);
      element.addEventListener(name, () => (clearTimeout(timer), settle()), { once: true });
      element.addEventListener('error', () => (clearTimeout(timer), fail(new Error('media error ' + (element.error && element.error.code)))), { once: true });
    });
    for (const { title, kind } of ${JSON.stringify(PLAYED.map(({ title, kind }) => ({ title, kind })))}) {
      const card = await cardOf(title);
      // A player stands on the page only while its place is in view.
      card.scrollIntoView({ block: 'center' });
      const still = kind === 'video' ? Boolean(await until('the still of ' + title, () => card.querySelector('video')?.poster.startsWith('blob:'), 120)) : false;
      const player = await until('the player of ' + title, () => started(card.querySelector(kind)), 60);
      player.muted = true;
      await startPlaying(player, 60, 'start of ' + title);
      await until(() => title + ' to play on (' + mediaState(player) + ')', () => player.currentTime > 0.3, 60);
      // To its end from near it, so that nothing waits for the whole length.
      const ended = event(player, 'ended', 60);
      player.currentTime = player.duration - 1.5;
      await ended;
      // A video starts over by itself; a sound when it is played again.
      if (kind === 'audio') await startPlaying(player, 60, 'a second play of ' + title);
      await until(() => title + ' to play again (' + mediaState(player) + ')', () => !player.paused && player.currentTime > 0.2 && player.currentTime < player.duration - 1, 60);
      const seeked = event(player, 'seeked', 60);
      player.currentTime = player.duration - 2;
      await seeked;
      const seekedTo = player.duration - player.currentTime;
      const endedAgain = event(player, 'ended', 60);
      await endedAgain;
      player.pause();
      const head = await fetch(player.currentSrc, { method: 'HEAD' });
      report.played.push({ title, src: player.currentSrc.slice(0, 17), type: head.headers.get('content-type'), bytes: Number(head.headers.get('content-length')),
        still, ended: true, replayed: true, seekedTo, duration: player.duration });
    }
    for (const { title, kind, message } of ${JSON.stringify(REFUSED.map(({ title, kind, message }) => ({ title, kind, message })))}) {
      const card = await cardOf(title);
      card.scrollIntoView({ block: 'center' });
      // One the page knows it cannot play says so at once; one it cannot know beforehand shows a
      // player once its place is drawn, which fails once played.
      const shown = await until('the player or the message of ' + title, () => card.querySelector(kind) || (card.textContent.includes(message) ? 'message' : null), 60);
      const player = shown === 'message' ? null : shown;
      if (player) {
        await until('the player of ' + title, () => started(card.querySelector(kind)), 60);
        card.querySelector(kind).muted = true;
        card.querySelector(kind).play().catch(() => undefined);
      }
      await until(() => 'the message of ' + title + ' (' + card.textContent + ')', () => card.textContent.includes(message), 60);
      // The card keeps its title and its kind's icon beside what it says.
      const box = card.querySelector('.viewer').getBoundingClientRect();
      const icon = card.querySelector('.viewer > svg, .audio-glyph svg');
      report.refused.push({ title, tried: Boolean(player), text: card.textContent, download: card.querySelector('a[download]')?.getAttribute('href') ?? null, players: card.querySelectorAll('video, audio').length,
        icon: icon !== null && icon.getBoundingClientRect().width > 0, height: box.height });
    }
  } catch (e) {
    report.error = String(e && e.message ? e.message + ' @ ' + e.stack : e);
  }
  await finish(report);
})();`,
    pick: (names) => names.find((name) => name.endsWith('.txt')),
    seconds: 300,
    shot: 'window-media-types',
  });
  expect(found, 'the window stored no report').toBeDefined();
  const report = JSON.parse(found!.bytes.toString('utf8')) as {
    error?: string;
    played: Played[];
    refused: Array<{ title: string; tried: boolean; text: string; download: string | null; players: number; icon: boolean; height: number }>;
  };
  console.log(`made ${JSON.stringify(results.map(({ title, bytes }) => [title, bytes]))}: ${JSON.stringify(report)}`);
  expect(report.error).toBeUndefined();
  expect(report.played.map(({ title, type }) => [title, type])).toEqual(PLAYED.map(({ title, type }) => [title, type]));
  for (const played of report.played) {
    expect(played.src, played.title).toMatch(/^http:\/\/127\.0\.0\.1:/);
    expect(played.bytes, played.title).toBeGreaterThan(8e6);
    expect(played, played.title).toMatchObject({ ended: true, replayed: true, still: PLAYED.find((p) => p.title === played.title)!.kind === 'video' });
    expect(played.seekedTo, played.title).toBeCloseTo(2, 0);
  }
  expect(report.refused.map(({ title, tried }) => [title, tried])).toEqual([
    ['Windows film', false],
    ['Windows sound', false],
    ['Broken film', true],
  ]);
  for (const refused of report.refused) {
    expect(refused.players, refused.title).toBe(0);
    expect(refused.text, refused.title).toContain(refused.title);
    expect(refused.text, refused.title).toContain(REFUSED.find((r) => r.title === refused.title)!.message);
    expect(refused.icon, refused.title).toBe(true);
    // The file can still be saved.
    expect(refused.download, refused.title).toMatch(/^talvo:\/\/localhost\/__talvo_file__\//);
  }
});
