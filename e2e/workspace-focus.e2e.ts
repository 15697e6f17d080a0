// Where the keyboard focus goes after an action whose button is disabled or goes, in Chromium
// against talvo --serve with the fake service: it lands where the user's next step is and is never
// left on the page's body in between (read at every frame); a name field opens with its name
// selected; and the top bar of the narrowest desktop window keeps the project's name in view.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { signInByCode } from './harness';
import { card, insertMessage, step } from './planSeeds';
import { openWorkspacePage, useServiceSession } from './session';

const session = useServiceSession({ credits: { enabled: true, balance: 1250, daily_limit: 100, daily_left: 80, run_max: 200 } });

let signedIn = false;
async function signIn(): Promise<void> {
  if (signedIn) return;
  await signInByCode(session.server, 'grace@example.com');
  await session.server.call('onboarding_complete', { interests: [] });
  signedIn = true;
}

let clock = 0;
const at = () => new Date(Date.UTC(2026, 0, 1, 12, 0, ++clock)).toISOString();

/** A new project, the newest so that it opens, holding the given assistant messages. */
async function project(name: string, messages: { content: string; meta: object; plan?: object }[] = []): Promise<string> {
  await signIn();
  const { id } = await session.server.call<{ id: string }>('create_project', { name });
  for (const { content, meta, plan } of messages) {
    await insertMessage(session.server, {
      id: `focus-${++clock}`,
      project_id: id,
      content,
      meta,
      plan: plan && { planner: 'agent', notes: [], inputs: [], ...plan },
      created_at: at(),
    });
  }
  return id;
}

/** A poster step offering two models (its shelf opens by itself) and a caption step with one. */
const twoSteps = {
  summary: 'A fox poster and its caption',
  steps: [step('s1', 'Poster'), { ...step('s2', 'Caption'), candidates: [card('fal-ai/any-llm', 'Any LLM', null)] }],
};

async function openWorkspace(): Promise<Page> {
  const page = await openWorkspacePage(session);
  // Runs wait on the agent and the credits service, so a job or a step is seen running.
  for (const command of ['brain_complete', 'credits_call']) await page.route(`**/ipc/${command}`, () => undefined);
  return page;
}

/**
 * From now on the page notes where the focus is at every frame, and on every focus change: each
 * place once, in order ('body' when nothing has it). What a person could see, frame by frame.
 */
async function watchFocus(page: Page): Promise<void> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { focusTrail: string[] }).focusTrail = seen;
    const note = () => {
      const element = document.activeElement;
      const place =
        !element || element === document.body
          ? 'body'
          : `${element.tagName.toLowerCase()}.${[...element.classList].join('.')} "${(element.getAttribute('aria-label') ?? element.textContent ?? '').trim().slice(0, 30)}"`;
      if (seen.at(-1) !== place) seen.push(place);
    };
    const frame = () => {
      note();
      requestAnimationFrame(frame);
    };
    frame();
    document.addEventListener('focusin', note);
  });
}

const focusTrail = (page: Page) => page.evaluate(() => (window as unknown as { focusTrail: string[] }).focusTrail);

/** Waits until the focus rests on `where` (a prefix of its place), and answers every place it was in on the way. */
async function focusCameTo(page: Page, where: string): Promise<string[]> {
  await expect.poll(async () => (await focusTrail(page)).at(-1)).toMatch(new RegExp(`^${where.replace(/[.()]/g, '\\$&')}`));
  return focusTrail(page);
}

test('Run plan keeps the focus until the job head takes it', async () => {
  await project('Run by keys', [{ content: 'Here is a plan.', meta: { kind: 'plan' }, plan: twoSteps }]);
  const page = await openWorkspace();
  await page.locator('.plan .run-plan').focus();
  await watchFocus(page);
  await page.keyboard.press('Enter');
  expect(await focusCameTo(page, 'div.job-head')).not.toContain('body');
  await page.close();
});

test("Stop leaves the focus on the job's head, and the composer's Stop in its text box", async () => {
  await project('Stop by keys', [{ content: 'Here is a plan.', meta: { kind: 'plan' }, plan: twoSteps }]);
  const page = await openWorkspace();
  await page.locator('.plan .run-plan').click();
  await page.locator('.job-head').getByRole('button', { name: 'Stop', exact: true }).focus();
  await watchFocus(page);
  await page.keyboard.press('Enter');
  await page.locator('.plan.job-stopped').waitFor();
  expect(await focusCameTo(page, 'div.job-head')).not.toContain('body');

  // The same job again, stopped from the composer this time.
  await page.locator('.job-head').getByRole('button', { name: 'Resume', exact: true }).click();
  const stop = page.locator('.composer').getByRole('button', { name: 'Stop', exact: true });
  await stop.focus();
  await watchFocus(page);
  await page.keyboard.press('Enter');
  await page.locator('.plan.job-stopped').waitFor();
  expect(await focusCameTo(page, 'textarea')).toEqual(['button.btn.icon.round.stop-btn "Stop"', expect.stringMatching(/^textarea/)]);
  expect(await page.evaluate(() => document.activeElement?.id)).toBe('composer-input');
  await page.close();
});

test('"Run this step now with …" hands the focus to the step row that shows the run', async () => {
  await project('One step now', [{ content: 'Here is a plan.', meta: { kind: 'plan' }, plan: twoSteps }]);
  const page = await openWorkspace();
  await page.getByRole('button', { name: 'Run this step now with Recraft V3' }).focus();
  await watchFocus(page);
  await page.keyboard.press('Enter');
  await page.locator('.step.running').waitFor();
  expect(await focusCameTo(page, 'button.step-toggle')).not.toContain('body');
  expect(await page.evaluate(() => document.activeElement?.textContent)).toContain('Poster');
  await page.close();
});

test('Send feedback and Cancel hand the focus back to the thumbs-down', async () => {
  await project('Feedback by keys', [{ content: 'Here is a fox poster.', meta: { kind: 'reply' } }]);
  const page = await openWorkspace();
  const down = page.getByRole('button', { name: 'Bad answer' });
  for (const button of ['Cancel', 'Send feedback']) {
    await down.focus();
    await page.keyboard.press('Enter');
    await page.locator('.feedback-panel').getByRole('button', { name: button }).focus();
    await watchFocus(page);
    await page.keyboard.press('Enter');
    await page.locator('.feedback-panel').waitFor({ state: 'detached' });
    expect(await focusCameTo(page, 'button.btn.icon.ghost.small'), button).toEqual([expect.stringMatching(/^button/), expect.stringMatching(/"Bad answer"$/)]);
  }
  await page.locator('.feedback-thanks').waitFor();
  await page.close();
});

test('Enter in the auto-run budget keeps it and leaves the focus in the open pop-up', async () => {
  await project('Budget by keys');
  const page = await openWorkspace();
  await page.locator('.autorun-btn').focus();
  await page.keyboard.press('Enter');
  const popover = page.getByRole('dialog', { name: 'Auto-run' });
  await popover.getByRole('switch', { name: 'Auto-run' }).press('Space');
  const budget = popover.getByLabel('Budget per plan in US dollars');
  await expect.poll(() => budget.isEnabled()).toBe(true);
  await budget.focus();
  await page.keyboard.press('ControlOrMeta+A');
  await page.keyboard.type('3.5');
  await watchFocus(page);
  await page.keyboard.press('Enter');
  expect(await focusCameTo(page, 'div.autorun-pop')).not.toContain('body');
  expect(await budget.inputValue()).toBe('3.50');
  await expect.poll(() => page.locator('.autorun-btn .autorun-long').textContent()).toBe('Plans start by themselves · up to $3.50');
  // Escape from there closes the pop-up onto its button.
  await page.keyboard.press('Escape');
  await popover.waitFor({ state: 'detached' });
  expect(await page.evaluate(() => document.activeElement?.className)).toContain('autorun-btn');
  await page.close();
});

test('a new project and a rename open with the whole name selected: what is typed replaces it', async () => {
  await project('Naming');
  const page = await openWorkspace();
  const field = page.getByLabel('Project name', { exact: true });
  const selection = () => field.evaluate((input: HTMLInputElement) => [input.selectionStart, input.selectionEnd, input.value.length]);
  const projects = async () => (await session.server.call<{ name: string }[]>('list_projects')).map((row) => row.name);

  await page.getByRole('button', { name: 'New project' }).focus();
  await page.keyboard.press('Enter');
  await field.waitFor();
  const length = (await field.inputValue()).length;
  expect(await field.inputValue()).toMatch(/^Project \d+$/);
  expect(await selection()).toEqual([0, length, length]);
  await page.keyboard.type('Wolf');
  await page.keyboard.press('Enter');
  await page
    .locator('.title-btn h1')
    .filter({ hasText: /^Wolf$/ })
    .waitFor();
  await expect.poll(projects).toContain('Wolf');

  await page.locator('.topbar .title-btn').focus();
  await page.keyboard.press('Enter');
  await field.waitFor();
  expect(await selection()).toEqual([0, 4, 4]);
  await page.keyboard.type('Fox');
  await page.keyboard.press('Enter');
  await page.locator('.title-btn h1').filter({ hasText: /^Fox$/ }).waitFor();
  await expect.poll(projects).toContain('Fox');
  expect(await projects()).not.toContain('Wolf');
  await page.close();
});

test("at 960 px the top bar keeps the project's name in view and nothing in it runs past the column", async () => {
  await project('Spring launch');
  // Without Talvo credits and with no key the top bar asks for a provider, in its longest words.
  await session.service.setState({ credits: { enabled: false } });
  try {
    for (const width of [960, 1280]) {
      const page = await openWorkspacePage(session, { viewport: { width, height: 800 } });
      const connect = page.locator('.topbar .connect-btn');
      await connect.waitFor();
      await page.locator('.topbar .brain-pill').waitFor();
      const measured = await page.evaluate(() => {
        const box = (selector: string) => document.querySelector(selector)!.getBoundingClientRect();
        const title = document.querySelector('.title-btn h1')!;
        const connect = document.querySelector<HTMLElement>('.connect-btn')!;
        const bar = box('.topbar');
        // Every control shown (the drawer buttons of narrow windows are not) lies within the bar.
        const inside = [...document.querySelectorAll('.topbar > *, .topbar-right > *')]
          .filter((element) => element.getClientRects().length > 0)
          .every((element) => {
            const r = element.getBoundingClientRect();
            return r.left >= bar.left && r.right <= bar.right;
          });
        return {
          name: title.scrollWidth <= title.clientWidth && title.clientWidth > 0 ? title.textContent : `cut to ${title.clientWidth} px`,
          inside,
          clearOfTimeline: box('.topbar-right').right <= box('.timeline-head').left,
          words: getComputedStyle(connect).fontSize !== '0px',
          spills: connect.scrollWidth > connect.clientWidth,
        };
      });
      // The plug alone stands for the connect button where its words would not fit.
      expect([width, measured]).toEqual([width, { name: 'Spring launch', inside: true, clearOfTimeline: true, words: width > 960, spills: false }]);
      await page.close();
    }
  } finally {
    await session.service.setState({ credits: { enabled: true, balance: 1250, daily_limit: 100, daily_left: 80, run_max: 200 } });
  }
});
