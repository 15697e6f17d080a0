// Voice input with Chromium's fake microphone and the fake OpenAI transcription, and a job notice
// while the window is in the background, in the served workspace (a seams build, whose provider
// requests reach the fake providers and whose notifier records what it would show).
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { startProviderFakes, type ProviderFakes } from '../fakes/providerFake';
import { startFakeService, type FakeService } from './fake-service';
import { signInByCode, TALVO_SEAMS_BIN } from './harness';
import { useTalvoSession } from './session';

describe.skipIf(!TALVO_SEAMS_BIN)('voice input and job notices (TALVO_SEAMS_BIN: a build with TALVO_TEST_SEAMS)', () => {
  let fakes: ProviderFakes;
  let service: FakeService;
  const recordDir = mkdtempSync(join(tmpdir(), 'talvo-notices-'));
  beforeAll(async () => {
    [fakes, service] = await Promise.all([startProviderFakes(), startFakeService()]);
    await service.setState({ credits: { enabled: false } });
  });
  afterAll(async () => {
    await Promise.all([fakes?.stop(), service?.stop()]);
  });
  const session = useTalvoSession(
    async () => ({ bin: TALVO_SEAMS_BIN, env: { ...fakes.env(), TALVO_TEST_RECORD_DIR: recordDir } }),
    () => ({ 'config.json': service.configJson }),
    () => ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'],
  );

  beforeAll(async () => {
    await signInByCode(session.server);
    await session.server.call('onboarding_complete', { interests: [] });
  });

  async function openWorkspace(): Promise<Page> {
    const page = await session.browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    // Counts what every recorder of the page has handed out, so a test can wait for the sound
    // rather than for a time.
    await page.addInitScript(() => {
      const Recorder = window.MediaRecorder;
      const counted = window as unknown as { __recordedBytes: number };
      counted.__recordedBytes = 0;
      window.MediaRecorder = class extends Recorder {
        constructor(...args: ConstructorParameters<typeof MediaRecorder>) {
          super(...args);
          this.addEventListener('dataavailable', (event) => void (counted.__recordedBytes += event.data.size));
        }
      };
    });
    await page.goto(session.server.url);
    await page.locator('[data-screen="workspace"]').waitFor();
    return page;
  }

  test('spoken words join the draft: "Make a video" becomes "Make a video of a cat"', async () => {
    await session.server.call('set_provider_key', { provider: 'openai', key: 'sk-voice' });
    await fakes.queue({ path: '/v1/audio/transcriptions', body: { text: ' of a cat ' } });
    const page = await openWorkspace();
    const draft = page.locator('.composer textarea');
    await draft.fill('Make a video');
    await page.getByRole('button', { name: 'Speak instead of typing' }).click();
    const stop = page.getByRole('button', { name: 'Stop listening' });
    await stop.waitFor();
    // The fake microphone plays a tone: the recording is stopped once it holds more than the
    // no-speech size, however long a busy machine takes to get there.
    await page.waitForFunction((least) => (window as unknown as { __recordedBytes: number }).__recordedBytes > least, 2000, { timeout: 0 });
    await stop.click();
    await page.waitForFunction(() => document.querySelector<HTMLTextAreaElement>('.composer textarea')?.value === 'Make a video of a cat');
    const [request] = (await fakes.requests()).filter((logged) => logged.pathname === '/v1/audio/transcriptions');
    expect(request?.headers.authorization).toBe('Bearer sk-voice');
    expect(request!.size).toBeGreaterThan(2000);
    await page.close();
  });

  test('a job that ends while the window is in the background writes one notice', async () => {
    const page = await openWorkspace();
    const notices = join(recordDir, 'notifications.jsonl');
    const before = existsSync(notices) ? readFileSync(notices, 'utf8') : '';
    // Two unusable answers of the agent end the turn as failed.
    await service.queue({ route: 'brain', method: 'POST', body: { text: 'no json', label: 'Fake agent', remaining: 50 } });
    await service.queue({ route: 'brain', method: 'POST', gate: 'last', body: { text: 'still none', label: 'Fake agent', remaining: 50 } });
    await page.locator('.composer textarea').fill('make a poster');
    // Enter sends only once the workspace has its project: the Send button says when.
    await page.locator('.composer button[aria-label="Send"]:not([disabled])').waitFor();
    await page.locator('.composer textarea').press('Enter');
    // The user leaves the window while the agent works. The test browser keeps every page focused
    // and visible, so the page is told it lost the focus.
    await page.evaluate(() => {
      document.hasFocus = () => false;
      window.dispatchEvent(new Event('blur'));
    });
    await service.release('last');
    // The turn's end is the event: no time limit of its own below the test's.
    await page.locator('.msg.assistant').last().waitFor({ timeout: 0 });
    for (;;) {
      const text = existsSync(notices) ? readFileSync(notices, 'utf8') : '';
      if (text.length > before.length) {
        expect(text.slice(before.length)).toBe(`${JSON.stringify({ title: 'A Talvo job stopped', body: 'Open Talvo to see what happened and try again.' })}\n`);
        break;
      }
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    await page.close();
  });
});
