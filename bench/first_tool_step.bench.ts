// The first on-device step of a fresh page, taken apart: a plan of one trim-video step under
// auto-run, sent to the agent (the fake service answers the brain) in Chromium against
// `talvo --serve`. Prints when each part began and ended: the agent's events, the step's statuses,
// every request to the app and the service, and every message to and from the FFmpeg worker, so
// the waits between them show. Not a test: the figures depend on the machine.
// Run: TALVO_SEAMS_BIN=build-tests/talvo npx vitest run --config bench/vitest.config.ts bench/first_tool_step.bench.ts
// (STEP_RUNS=N repeats it on fresh pages of the same app; STEP_CLIP names a clip of e2e/fixtures/media.)
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'vitest';
import { startFakeService } from '../e2e/fake-service';
import { launchBrowser, loadPageBridge, ROOT, startTalvo } from '../e2e/harness';
import { startProviderFakes } from '../fakes/providerFake';

type Mark = { at: number; what: string };

test('the first on-device step of a fresh page, part by part', async () => {
  const bin = process.env.TALVO_SEAMS_BIN || join(ROOT, 'build-tests', 'talvo');
  const clip = process.env.STEP_CLIP ?? 'ten.mp4';
  const runs = Number(process.env.STEP_RUNS ?? 1);
  const [fakes, service] = await Promise.all([startProviderFakes(), startFakeService()]);
  const server = await startTalvo({ 'config.json': service.configJson }, { bin, env: fakes.env() });
  const browser = await launchBrowser();
  try {
    await server.call('auth_send_code', { email: 'ada@example.com' });
    await server.call('auth_verify_code', { email: 'ada@example.com', code: '123456' });
    for (let run = 0; run < runs; run++) {
      // A fresh context: no FFmpeg core kept from the last run, as on the first start of a version.
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.addInitScript(() => {
        const marks: { at: number; what: string }[] = [];
        (window as unknown as { __stepMarks: typeof marks }).__stepMarks = marks;
        const mark = (what: string) => marks.push({ at: performance.now(), what });
        const post = Worker.prototype.postMessage;
        Worker.prototype.postMessage = function (this: Worker, message: unknown, ...rest: unknown[]) {
          const m = message as { id?: number; type?: string; data?: { args?: string[] } };
          if (!this.__marked) {
            this.__marked = true;
            this.addEventListener('message', (event: MessageEvent) => {
              const r = event.data as { id?: number; type?: string };
              if (r?.type !== 'LOG' && r?.type !== 'PROGRESS') mark(`editor <- ${r?.type} #${r?.id}`);
            });
          }
          const args = m?.data?.args ? ` ${m.data.args.join(' ').slice(0, 90)}` : '';
          mark(`editor -> ${m?.type} #${m?.id}${args}`);
          return (post as (...a: unknown[]) => void).call(this, message, ...rest);
        };
        new PerformanceObserver((list) => {
          for (const entry of list.getEntries() as PerformanceResourceTiming[]) {
            const url = new URL(entry.name);
            if (url.pathname.startsWith('/assets/')) continue;
            marks.push({ at: entry.startTime, what: `request ${url.pathname} (${Math.round(entry.responseEnd - entry.startTime)} ms)` });
          }
        }).observe({ type: 'resource', buffered: true });
      });
      await page.route('**/__clips/*', (route) =>
        route.fulfill({ status: 200, contentType: 'video/mp4', body: readFileSync(join(ROOT, 'e2e', 'fixtures', 'media', clip)) }),
      );
      await page.goto(server.url);
      await loadPageBridge(page);
      const projectId = (await server.call<{ id: string }>('create_project', { name: `Trim ${run}` })).id;
      await service.queue({
        route: 'brain',
        method: 'POST',
        body: {
          text: JSON.stringify({
            say: 'I will cut it.',
            action: {
              type: 'propose_plan',
              summary: 'The middle',
              goal: ['runs two seconds'],
              steps: [{ title: 'Cut', capability: 'trim-video', prompt: 'keep 0:02 to 0:04 exactly', inputs: ['A1'] }],
            },
          }),
          label: 'Fake agent',
          remaining: 50,
        },
      });
      const marks = await page.evaluate(
        async ({ projectId, clip }) => {
          const { adapter, webApi, appEvents } = window.__talvoTestBridge;
          const marks = (window as unknown as { __stepMarks: Mark[] }).__stepMarks;
          const mark = (what: string) => marks.push({ at: performance.now(), what });
          const blob = await (await fetch(`/__clips/${clip}`)).blob();
          const stored = await adapter.files.put(blob, 'mp4', 'video/mp4', projectId);
          const inputId = crypto.randomUUID();
          await adapter.store.insertNode({
            id: inputId,
            project_id: projectId,
            parent_id: null,
            kind: 'input',
            title: clip,
            provider: null,
            model_id: null,
            model_version: null,
            params_json: '{}',
            input_node_ids: [],
            output_path: stored.path,
            output_url: null,
            output_hash: stored.hash,
            output_kind: 'video',
            cost_usd: null,
            duration_ms: null,
            status: 'done',
            error: null,
            created_at: new Date().toISOString().replace('Z', '000+00:00'),
          });
          await webApi.setLocalToolsAllowed!(true);
          await webApi.setAgentSettings!(projectId, { auto_run: true, budget_usd: 0.5 });
          let finished!: () => void;
          const done = new Promise<void>((resolve) => (finished = resolve));
          const offs = [
            appEvents.on('agent://event', (event) => {
              const e = event as unknown as Record<string, unknown>;
              mark(`agent ${String(e.kind)}${e.tool ? ` ${String(e.tool)}` : ''}${e.status ? ` ${String(e.status)}` : ''}`);
              if (e.kind === 'done') finished();
            }),
            appEvents.on('run-status', (status) => mark(`status ${String((status as { status: string }).status)}`)),
            appEvents.on('node-updated', (node) => mark(`node ${String((node as { status: string }).status)}`)),
          ];
          const begun = performance.now();
          mark('send');
          await webApi.agentSend!(projectId, 'cut the middle two seconds', [inputId]);
          await done;
          for (const off of offs) off();
          // Resource entries arrive a little after their requests end.
          await new Promise((resolve) => setTimeout(resolve, 200));
          return marks
            .filter((m) => m.at >= begun)
            .sort((a, b) => a.at - b.at)
            .map((m) => ({ at: m.at - begun, what: m.what }));
        },
        { projectId, clip },
      );
      console.log(`\nrun ${run + 1} (load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')})`);
      let last = 0;
      for (const m of marks as Mark[]) {
        console.log(
          `${(m.at / 1000).toFixed(3).padStart(8)} s  +${Math.round(m.at - last)
            .toString()
            .padStart(5)} ms  ${m.what}`,
        );
        last = m.at;
      }
      await context.close();
    }
  } finally {
    await browser.close();
    await server.stop();
    await Promise.all([fakes.stop(), service.stop()]);
  }
});
