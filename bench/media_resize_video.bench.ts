// Resize-video to 9:16 of a 10 s 1280x720 H.264/AAC clip: the tool's own FFmpeg arguments run in
// FFmpeg WebAssembly in Chromium against `talvo --serve` (the editor's load timed apart), and the
// same arguments run by Debian's ffmpeg on the same file. Prints both times and the ratio; the
// target is within 25 times. Installs Debian's ffmpeg 7:5.1.9-0+deb12u1 when it is missing.
// Run: TALVO_BIN=build/talvo npx vitest run --config bench/vitest.config.ts bench/media_resize_video.bench.ts
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'vitest';
import { launchBrowser, loadPageBridge, startTalvo } from '../e2e/harness';

const FFMPEG = '/usr/bin/ffmpeg';
const FFMPEG_VERSION = '7:5.1.9-0+deb12u1';

function debianFfmpeg(): void {
  if (existsSync(FFMPEG)) return;
  const install = ['apt-get', 'install', '-y', '-qq', `ffmpeg=${FFMPEG_VERSION}`];
  if (process.getuid?.() === 0) execFileSync(install[0]!, install.slice(1), { stdio: 'inherit' });
  else execFileSync('sudo', install, { stdio: 'inherit' });
}

test('resize-video to 9:16 in FFmpeg WebAssembly against Debian ffmpeg', async () => {
  debianFfmpeg();
  const work = mkdtempSync(join(tmpdir(), 'talvo-bench-'));
  const server = await startTalvo();
  const browser = await launchBrowser();
  try {
    const source = join(work, 'source.mp4');
    execFileSync(FFMPEG, ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1280x720:rate=30:duration=10', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=10:sample_rate=48000',
      '-c:v', 'libx264', '-preset', 'medium', '-crf', '23', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '128k', '-shortest', '-movflags', '+faststart', source]);
    const page = await browser.newPage();
    await page.goto(server.url);
    await loadPageBridge(page);
    await page.route('**/__bench/source.mp4', (route) => route.fulfill({ status: 200, body: readFileSync(source) }));
    const browserRun = await page.evaluate(async () => {
      // Records the FFmpeg command lines the tool sends to its worker.
      const sent: string[][] = [];
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function (this: Worker, message: unknown, ...rest: unknown[]) {
        const m = message as { type?: string; data?: { args?: string[] } };
        if (m?.type === 'EXEC' && m.data?.args) sent.push(m.data.args);
        return (post as (...a: unknown[]) => void).call(this, message, ...rest);
      };
      const { tools } = window.__talvoTestBridge;
      const blob = await (await fetch('/__bench/source.mp4')).blob();
      const input = { blob, name: '00000000000000aa.mp4', kind: 'video', slot: null };
      let t = performance.now();
      await tools.runJob(async () => undefined, []);
      const load = performance.now() - t;
      await tools.probeMedia({ name: 'in0.mp4', blob });
      t = performance.now();
      const out = await tools.runTool('resize-video', [input], { aspect: '9:16' });
      const tool = performance.now() - t;
      const info = await tools.probeMedia({ name: 'in0.mp4', blob: out.blob });
      return { load, tool, args: sent.at(-1)!, size: [info.video!.width, info.video!.height] };
    });
    const args = browserRun.args.map((a) => (a === '/in/in0.mp4' ? source : a === 'out.mp4' ? join(work, 'out.mp4') : a));
    const timed = (threads: string[]) => {
      const started = performance.now();
      execFileSync(FFMPEG, ['-hide_banner', '-loglevel', 'error', '-y', ...threads, ...args]);
      return performance.now() - started;
    };
    // The WebAssembly build has one thread; Debian's is timed with one and with its own default.
    const native = timed(['-threads', '1']);
    const nativeAll = timed([]);
    console.log(`arguments: ${browserRun.args.join(' ')}`);
    console.log(`result ${browserRun.size.join('x')}`);
    console.log(`editor load (Chromium)      ${(browserRun.load / 1000).toFixed(2)} s`);
    console.log(`resize-video (WebAssembly)  ${(browserRun.tool / 1000).toFixed(2)} s (probe, job and read-back)`);
    console.log(`Debian ffmpeg, one thread   ${(native / 1000).toFixed(2)} s`);
    console.log(`Debian ffmpeg, own threads  ${(nativeAll / 1000).toFixed(2)} s`);
    console.log(`ratio ${(browserRun.tool / native).toFixed(1)}x one thread, ${(browserRun.tool / nativeAll).toFixed(1)}x own threads (target: within 25x)`);
  } finally {
    await browser.close();
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
});
