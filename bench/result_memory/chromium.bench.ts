// What the page holds per video result, in Chromium against `talvo --serve`: N one-step plans
// (an on-device cut of e2e/fixtures/media/ten.mp4, run by its Run plan button), each result then
// opened and played for a second as a person does. After each result is made and again after it
// is played: a forced collection (CDP), then the JS heap, the page's DOM metrics, its own
// holdings (blob URLs made and not revoked, media elements, pictures, workers, rows drawn) and
// the renderer's resident memory. Heap snapshots after result 2 and result N, folded by
// constructor, show what grew. Not a test: it prints figures. See README.md here.
// Run: npx vitest run --config bench/vitest.config.ts bench/result_memory/chromium.bench.ts
// (RESULTS=N, default 21; TALVO_BIN picks the program, default build/talvo.)
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'vitest';
import type { CDPSession, Page } from 'playwright-core';
import { startFakeService } from '../../e2e/fake-service';
import { ARTIFACTS, launchBrowser, ROOT, signInByCode, startTalvo } from '../../e2e/harness';
import { dumpGrowth, memoryDump } from './chromiumMemoryDump';
import { heapGrowth, takeHeapSnapshot, type HeapSummary } from './heapSnapshot';
import { PAGE_HOLDINGS } from './pageHoldings';
import { memoryKinds, type MemoryKinds } from './processMemory';
import { printSamples, type Sample } from './samples';

const RESULTS = Number(process.env.RESULTS ?? 21);
const CLIP = join(ROOT, 'e2e', 'fixtures', 'media', 'ten.mp4');

const residentMb = (pid: number) => {
  try {
    return Number(/^VmRSS:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))![1]) / 1024;
  } catch {
    return 0;
  }
};

test(`the page's holdings over ${RESULTS} video results in Chromium`, { timeout: 1_800_000 }, async () => {
  const service = await startFakeService();
  await service.setState({ credits: { enabled: false } });
  const server = await startTalvo({ 'config.json': service.configJson });
  const browser = await launchBrowser();
  try {
    await signInByCode(server);
    await server.call('onboarding_complete', { interests: [] });
    await server.call('set_setting', { key: 'local_tools', value: 'allowed' });
    const think = (say: string, action: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
      service.queue({ route: 'brain', method: 'POST', body: { text: JSON.stringify({ say, action, ...extra }), label: 'Fake agent', remaining: 50 } });
    for (let k = 1; k <= RESULTS; k++) {
      await think('I will cut it.', {
        type: 'propose_plan',
        summary: `Cut number ${k} of the clip`,
        goal: ['a two-second cut'],
        steps: [{ title: `Cut ${k}`, capability: 'trim-video', prompt: `keep 0:0${k % 7} to 0:0${(k % 7) + 2} exactly`, inputs: ['A1'] }],
      });
      await think(`Cut ${k} is made.`, { type: 'reply' });
      await think(`Cut ${k} is made.`, { type: 'reply' }, { checks: [{ goal: 1, met: true, evidence: 'a cut of 2.0 s' }] });
    }

    const page: Page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.addInitScript(PAGE_HOLDINGS);
    await page.goto(server.url);
    await page.waitForFunction(() => document.querySelector('[data-screen="workspace"] .title-btn h1')?.textContent === 'First project', null, {
      timeout: 120_000,
    });
    const projectId = (await server.call<{ id: string }[]>('list_projects'))[0]!.id;
    const cdp: CDPSession = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    await cdp.send('HeapProfiler.enable');
    const browserCdp = await browser.newBrowserCDPSession();
    // The renderers' resident memory, and the kinds of mapping it lies in.
    const renderers = async () => {
      const { processInfo } = (await browserCdp.send('SystemInfo.getProcessInfo')) as { processInfo: { type: string; id: number }[] };
      const pids = processInfo.filter((p) => p.type === 'renderer').map((p) => p.id);
      const parts: MemoryKinds = { brk: 0, arenas: 0, anon: 0, huge: 0, files: 0 };
      for (const pid of pids) {
        const of = memoryKinds(pid);
        for (const kind of Object.keys(parts) as (keyof MemoryKinds)[]) parts[kind] += of[kind];
      }
      return { residentMb: Math.round(pids.reduce((sum, pid) => sum + residentMb(pid), 0)), parts };
    };

    const samples: Sample[] = [];
    const measure = async (result: number, phase: string) => {
      for (let i = 0; i < 2; i++) await cdp.send('HeapProfiler.collectGarbage');
      const usage = (await cdp.send('Runtime.getHeapUsage')) as {
        usedSize: number;
        totalSize: number;
        backingStorageSize?: number;
        embedderHeapUsedSize?: number;
      };
      const { metrics } = (await cdp.send('Performance.getMetrics')) as { metrics: { name: string; value: number }[] };
      const metric = (name: string) => metrics.find((m) => m.name === name)?.value ?? 0;
      const page_ = (await page.evaluate('window.__holdings.counts()')) as Sample['page'];
      samples.push({
        result,
        phase,
        jsHeapMb: usage.usedSize / 2 ** 20,
        backingMb: (usage.backingStorageSize ?? 0) / 2 ** 20,
        embedderMb: (usage.embedderHeapUsedSize ?? 0) / 2 ** 20,
        nodes: metric('Nodes'),
        listeners: metric('JSEventListeners'),
        documents: metric('Documents'),
        ...(await renderers()),
        page: page_,
      });
    };

    const jobDone = async (summary: string) => {
      for (;;) {
        const messages = await server.call<{ plan_json: string | null; meta_json: string | null }[]>('list_messages', { projectId });
        const plan = messages.find((m) => m.plan_json && (JSON.parse(m.plan_json) as { summary: string }).summary === summary);
        const status = plan ? (JSON.parse(plan.meta_json || '{}') as { job?: { status?: string } }).job?.status : undefined;
        if (status === 'done') return;
        if (status === 'failed') throw new Error(`${summary} failed`);
        await new Promise((r) => setTimeout(r, 250));
      }
    };

    // Waits on the store: the chat may have scrolled its last rows out of the document.
    const replied = async (text: string) => {
      while (!(await server.call<{ content: string }[]>('list_messages', { projectId })).some((m) => m.content.includes(text))) {
        await new Promise((r) => setTimeout(r, 250));
      }
    };

    await measure(0, 'start');
    const snapshots: HeapSummary[] = [];
    // Chromium's memory-infra dumps of the page's renderer (the largest one), by moment.
    const dumps: { at: string; sizes: Record<string, number> }[] = [];
    const dumpRenderer = async (at: string) => {
      const { processInfo } = (await browserCdp.send('SystemInfo.getProcessInfo')) as { processInfo: { type: string; id: number }[] };
      const pid = processInfo.filter((p) => p.type === 'renderer').sort((a, b) => residentMb(b.id) - residentMb(a.id))[0]?.id;
      const sizes = pid === undefined ? undefined : (await memoryDump(browserCdp)).get(pid);
      if (sizes) dumps.push({ at, sizes });
    };
    const started = Date.now();
    for (let k = 1; k <= RESULTS; k++) {
      const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('button', { name: 'Attach files' }).click()]);
      await chooser.setFiles(CLIP);
      await page.locator('button[aria-label="Remove ten.mp4"]').waitFor();
      await page.locator('.composer-box textarea').fill(`cut piece ${k}`);
      await page.locator('.composer-box button[aria-label="Send"]').click();
      const summary = `Cut number ${k} of the clip`;
      await page.locator('.plan', { hasText: summary }).locator('.run-plan:not([disabled])').click({ timeout: 120_000 });
      await jobDone(summary);
      await replied(`Cut ${k} is made.`);
      await measure(k, 'made');
      await page.evaluate(`window.__holdings.play(${JSON.stringify(`Cut ${k}`)})`);
      await measure(k, 'played');
      if (k === 2 || k === RESULTS) {
        snapshots.push(await takeHeapSnapshot(cdp));
        await dumpRenderer(`result ${k}`);
      }
      console.log(`result ${k} after ${Math.round((Date.now() - started) / 1000)} s`);
    }
    // The editor's worker stops after a while without a job: what it held shows in the difference.
    await page.waitForFunction(() => (window as unknown as { __holdings: { counts(): { workers: number } } }).__holdings.counts().workers === 0, null, {
      timeout: 300_000,
      polling: 1000,
    });
    await measure(RESULTS, 'editor stopped');
    await dumpRenderer('editor stopped');
    // What the engine gives back under memory pressure (its caches, the allocator's free pages).
    await cdp.send('Memory.simulatePressureNotification', { level: 'critical' });
    await measure(RESULTS, 'under pressure');
    await dumpRenderer('under pressure');
    // The editor's jobs of the walk, for bench/result_memory/editor.bench.ts to run again.
    mkdirSync(ARTIFACTS, { recursive: true });
    writeFileSync(join(ARTIFACTS, 'result_memory_jobs.json'), JSON.stringify(await page.evaluate('window.__holdings.jobs()'), null, 1));
    console.log(`\nChromium, ${RESULTS} video results (load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`);
    printSamples(samples, 'renderer RSS');
    if (snapshots.length === 2) {
      console.log(`\nwhat grew in the JS heap from result 2 to result ${RESULTS} (self sizes by constructor):`);
      for (const line of heapGrowth(snapshots[0]!, snapshots[1]!)) console.log(line);
    }
    for (let i = 1; i < dumps.length; i++) {
      console.log(`\nthe renderer's allocators (memory-infra), ${dumps[i - 1]!.at} -> ${dumps[i]!.at}:`);
      for (const line of dumpGrowth(dumps[i - 1]!.sizes, dumps[i]!.sizes)) console.log(line);
    }
  } finally {
    await browser.close();
    await server.stop();
    await service.stop();
  }
});
