// Keyboard and screen-reader use in Chromium against talvo --serve with the fake service: axe-core
// (WCAG 2.1 A and AA) over every screen in both appearances, and the focus walked by keys alone.
import { expect, test } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { axeViolations, settle, useScheme, type AxeFinding } from './axe';
import { card, insertImageResult, insertMessage, step } from './planSeeds';
import { useServiceSession } from './session';
import { pastOnboardingStepGuard } from './start-support';
import { signInByCode } from './harness';
import { bandsLeftOf, contrast, pixelsChanged, textContrast } from './pixels';
import { emptyInputField } from '../web/core/modelCards';
import { nodeRecord } from '../web/bridge/testing/nodeRecord';

const session = useServiceSession({ credits: { enabled: true, balance: 1250, daily_limit: 100, daily_left: 80, run_max: 200 } });

const WIDE = { width: 1280, height: 860 };
const SCHEMES = ['light', 'dark'] as const;

// Drawn at twice the density, so the strokes of small letters cover whole pixels where their colour is read.
async function newPage(): Promise<Page> {
  const page = await session.browser.newPage({ viewport: WIDE, deviceScaleFactor: 2 });
  await page.emulateMedia({ colorScheme: 'light', reducedMotion: 'reduce' });
  await page.goto(session.server.url);
  return page;
}

/** axe over the page as it stands, once per appearance. */
async function bothSchemes(page: Page, label: string, found: AxeFinding[]): Promise<void> {
  for (const scheme of SCHEMES) {
    await useScheme(page, scheme);
    found.push(...(await axeViolations(page, `${label} (${scheme})`)));
  }
  await useScheme(page, 'light');
}

/**
 * Text contrast measured from the pixels in each appearance, for text over gradients and tints
 * that axe leaves to a person: the cases below their least, as [label, scheme, measured].
 */
async function lowContrast(page: Page, cases: readonly [string, Locator, number][]): Promise<[string, string, number][]> {
  const low: [string, string, number][] = [];
  for (const scheme of SCHEMES) {
    await useScheme(page, scheme);
    await settle(page);
    for (const [label, text, least] of cases) {
      const measured = await textContrast(text);
      if (measured < least) low.push([label, scheme, Math.round(measured * 100) / 100]);
    }
  }
  await useScheme(page, 'light');
  return low;
}

/** A short description of the focused element, for messages that say where the focus went. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return 'body';
    return `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''}.${[...element.classList].join('.')} "${(element.getAttribute('aria-label') ?? element.textContent ?? '').trim().slice(0, 40)}"`;
  });

/** Whether the focus is inside the element a selector finds, read in the page's main world. */
const focusInside = (page: Page, selector: string) =>
  page.evaluate((found) => document.querySelector(found)?.contains(document.activeElement) ?? false, selector);
const dialogNamed = (name: string) => `[role="dialog"][aria-label="${name}"]`;
const isFocused = (locator: Locator) => locator.evaluate((element) => element === document.activeElement);

let clock = 0;
const at = () => new Date(Date.UTC(2026, 0, 1, 12, 0, ++clock)).toISOString();

async function insertAssistant(projectId: string, content: string, meta: object, plan: object | null = null): Promise<string> {
  const id = `a11y-${++clock}`;
  await insertMessage(session.server, {
    id,
    project_id: projectId,
    content,
    meta,
    plan: plan && { planner: 'agent', notes: [], inputs: [], ...plan },
    created_at: at(),
  });
  return id;
}

const insertResult = (projectId: string, id: string, title: string) => insertImageResult(session.server, projectId, id, 's1', title, at());

const twoSteps = {
  summary: 'A fox poster and its caption',
  steps: [step('s1', 'Poster'), { ...step('s2', 'Caption'), candidates: [card('fal-ai/any-llm', 'Any LLM', null)] }],
};

/** A project with a plan, two versions of its first step and a finished result; the newest, so it opens. */
async function projectWithPlanAndResult(name: string): Promise<string> {
  await signIn();
  const { id } = await session.server.call<{ id: string }>('create_project', { name });
  await insertResult(id, `${id}-v1`, 'Poster, first try');
  await insertResult(id, `${id}-v2`, 'Poster, second try');
  await insertAssistant(id, 'Here is a plan.', { kind: 'plan' }, twoSteps);
  await insertAssistant(id, 'Poster, second try is ready.', { kind: 'done', final_node_id: `${id}-v2` });
  return id;
}

// The first test signs in through the screens; a test run on its own signs in through the commands.
let signedIn = false;
async function signIn(): Promise<void> {
  if (signedIn) return;
  await signInByCode(session.server, 'grace@example.com');
  await session.server.call('onboarding_complete', { interests: [] });
  signedIn = true;
}

async function openWorkspace(): Promise<Page> {
  await signIn();
  const page = await newPage();
  await page.locator('[data-screen="workspace"]').waitFor();
  return page;
}

test('sign-in, its code and onboarding: no axe violation and enough text contrast in either appearance; the focus starts each new screen and returns to a refused code', async () => {
  const page = await newPage();
  await page.locator('[data-screen="sign-in"]').waitFor();
  const found: AxeFinding[] = [];
  await bothSchemes(page, 'sign-in', found);
  // The brand panel's heading is large text (3:1), its paragraph body text (4.5:1).
  const brand = page.locator('.brand-copy');
  expect(
    await lowContrast(page, [
      ['brand heading', brand.locator('h2'), 3],
      ['brand copy', brand.locator('p'), 4.5],
    ]),
  ).toEqual([]);
  await page.getByLabel('Email').fill('grace@example.com');
  await page.getByRole('button', { name: /Continue with email/ }).press('Enter');
  await page.getByRole('heading', { name: 'Check your email' }).waitFor();
  await bothSchemes(page, 'code', found);

  // A refused code: the reason is read out, and the field has the focus back with its digits
  // selected, so typing the right code replaces them.
  await session.service.queue({ route: 'auth/email/verify', method: 'POST', status: 400, body: { error: 'That code is not right.' } });
  const code = page.getByLabel('6-digit code');
  await code.pressSequentially('111111');
  await page.locator('.form-error[role="alert"]').waitFor();
  await expect.poll(() => isFocused(code)).toBe(true);
  expect(await code.evaluate((field: HTMLInputElement) => [field.selectionStart, field.selectionEnd, field.value])).toEqual([0, 6, '111111']);
  await bothSchemes(page, 'refused code', found);
  expect(await lowContrast(page, [['code error', page.locator('.form-error'), 4.5]])).toEqual([]);
  await expect.poll(() => isFocused(code)).toBe(true);

  await page.keyboard.type('123456');
  await page.locator('[data-screen="onboarding"]').waitFor();
  const heading = page.locator('.onboard-step h1');
  await expect.poll(() => isFocused(heading), { timeout: 20_000 }).toBe(true);
  await bothSchemes(page, 'onboarding interests', found);
  // Each step starts at its own heading, whichever button moved on.
  for (const [button, next] of [
    [/^Skip/, 'Nothing to set up'],
    [/^Continue/, 'How Talvo works'],
  ] as const) {
    await page.getByRole('button', { name: button }).press('Enter');
    await page.getByRole('heading', { name: next }).waitFor();
    await expect.poll(() => focused(page)).toContain(`h1. "${next}`);
    await bothSchemes(page, `onboarding ${next}`, found);
    await pastOnboardingStepGuard(page);
  }

  await page.getByRole('button', { name: /Open Talvo/ }).press('Enter');
  await page.locator('[data-screen="workspace"]').waitFor();
  // The tutorial opens by itself once after onboarding and holds the focus; closing it leaves the
  // focus in the composer, where the workspace put it on arrival.
  const tutorial = page.getByRole('dialog', { name: 'How Talvo works' });
  await tutorial.waitFor();
  await expect.poll(() => focusInside(page, dialogNamed('How Talvo works'))).toBe(true);
  await page.keyboard.press('Escape');
  await tutorial.waitFor({ state: 'detached' });
  await expect.poll(() => focused(page)).toContain('textarea#composer-input');
  signedIn = true;
  expect(found).toEqual([]);
  await page.close();
});

// About twenty axe runs, each over the whole page in both appearances: on two busy cores they take
// minutes. The bound only ends a run that hangs.
test('the workspace with a plan and a result, the timeline, the step settings, the menu and each dialog: no axe violation', { timeout: 600_000 }, async () => {
  await projectWithPlanAndResult('Audit');
  const page = await openWorkspace();
  await page.locator('.plan').waitFor();
  await page.locator('.job-result:not(.loading)').waitFor();
  const found: AxeFinding[] = [];
  await bothSchemes(page, 'workspace', found);
  expect(await lowContrast(page, [['avatar initials', page.locator('.account-btn .avatar'), 4.5]])).toEqual([]);

  await page.locator('.timeline .tgroup-toggle').click();
  await page.locator('.timeline .tgroup-list').waitFor();
  await page.getByRole('button', { name: 'Show the result of Poster' }).click();
  await page.getByRole('button', { name: 'Change the model for Poster' }).click();
  await page.getByRole('button', { name: 'Review settings for FLUX dev' }).first().click();
  await page.getByRole('region', { name: 'Settings for FLUX dev' }).waitFor();
  await page.waitForFunction(() => !document.querySelector('.params .params-loading'));
  await bothSchemes(page, 'timeline and step settings', found);

  await page.locator('.account-btn').click();
  await page.getByRole('menu').waitFor();
  await bothSchemes(page, 'account menu', found);
  await page.keyboard.press('Escape');

  const dialogs: [string, (page: Page) => Promise<void>][] = [
    ['Templates', (p) => p.locator('.composer-box').getByRole('button', { name: 'Templates' }).click()],
    ['Providers', (p) => p.locator('.providers-btn').click()],
    ['How Talvo works', (p) => p.getByRole('button', { name: 'Watch tutorial' }).first().click()],
    [
      'Invite friends',
      async (p) => {
        await p.locator('.account-btn').click();
        await p.getByRole('menuitem', { name: 'Invite friends' }).click();
      },
    ],
    [
      'Help and support',
      async (p) => {
        await p.locator('.account-btn').click();
        await p.getByRole('menuitem', { name: 'Help and support' }).click();
      },
    ],
  ];
  for (const [name, open] of dialogs) {
    await open(page);
    const dialog = page.getByRole('dialog', { name });
    await dialog.waitFor();
    if (name === 'Templates') await dialog.locator('.template-card').first().waitFor();
    if (name === 'Invite friends') await page.waitForFunction(() => !document.querySelector('.invite-loading'));
    await bothSchemes(page, `${name} dialog`, found);
    if (name === 'Templates') {
      await dialog.locator('.template-card').first().click();
      await dialog.locator('.template-form').waitFor();
      await bothSchemes(page, 'template form', found);
      await page.keyboard.press('Escape');
      await dialog.locator('.templates-list').waitFor();
    }
    if (name === 'Help and support') {
      // The line that says the message went, on its green ground.
      await session.service.queue({ route: 'support', body: { id: 'ticket-1' } });
      await dialog.getByPlaceholder('What you were trying to do, and what you saw instead.').fill('The poster came out blank.');
      await dialog.getByRole('button', { name: 'Send', exact: true }).click();
      await dialog.getByText('Message sent.').waitFor();
      await bothSchemes(page, 'help message sent', found);
    }
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  }
  expect(found).toEqual([]);
  await page.close();
});

test('the timeline head row of a result, a file attached to the composer and a pointed-at Sign out: no axe violation in either appearance', async () => {
  const id = await projectWithPlanAndResult('Head row');
  await session.server.call('set_head', { projectId: id, nodeId: `${id}-v2` });
  const page = await openWorkspace();
  // The head row carries its pill over the row's own tint, with the model, its "via" and the cost in muted text.
  const head = page.locator('.timeline .tnode.head');
  await head.locator('.pill.accent').waitFor();
  await head.locator('.step-via').waitFor();
  await page.getByRole('button', { name: 'Use Poster, second try as input' }).click();
  await page.locator('.composer .chip .chip-ref').waitFor();
  const found: AxeFinding[] = [];
  await bothSchemes(page, 'head row and attached file', found);

  await page.locator('.account-btn').click();
  await page.getByRole('menu').waitFor();
  await page.getByRole('menuitem', { name: 'Sign out' }).hover();
  await bothSchemes(page, 'account menu, Sign out pointed at', found);
  await page.keyboard.press('Escape');
  expect(found).toEqual([]);
  await page.close();
});

/**
 * Tabs forwards and backwards more times than the dialog has stops; the focus always comes to rest
 * inside it (moving through a video frame's own document settles a moment after the key).
 */
async function tabsStayInside(page: Page, name: string): Promise<void> {
  const dialog = page.getByRole('dialog', { name });
  const stops = await dialog.evaluate(
    (element) => element.querySelectorAll('a[href], button:not([disabled]), input:not([disabled]), select, textarea, iframe, [tabindex="0"]').length,
  );
  const trail: string[] = [await focused(page)];
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let press = 0; press < stops + 2; press += 1) {
      await page.keyboard.press(key);
      await expect
        .poll(async () => [key, press, await focusInside(page, dialogNamed(name))], { message: `focus went ${trail.join(' > ')} > ${await focused(page)}` })
        .toEqual([key, press, true]);
      trail.push(await focused(page));
    }
  }
}

test('each dialog takes the focus, holds it on Tab and Shift+Tab, and gives it back to its opener', async () => {
  await projectWithPlanAndResult('Keys');
  const page = await openWorkspace();
  await page.locator('.plan').waitFor();
  const openers: [string, Locator][] = [
    ['Templates', page.locator('.composer-box').getByRole('button', { name: 'Templates' })],
    ['Providers', page.locator('.providers-btn')],
    ['How Talvo works', page.locator('.topbar').getByRole('button', { name: 'Watch tutorial' })],
  ];
  for (const [name, opener] of openers) {
    await opener.focus();
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name });
    await dialog.waitFor();
    await expect.poll(() => focusInside(page, dialogNamed(name))).toBe(true);
    // The page behind is out of reach.
    expect(await page.locator('.rail').evaluate((rail) => rail.closest('[inert]') !== null)).toBe(true);
    if (name === 'Templates') {
      await dialog.locator('.template-card').first().waitFor();
      await tabsStayInside(page, name);
      const first = dialog.locator('.template-card').first();
      await first.focus();
      await page.keyboard.press(' ');
      await dialog.locator('.template-form').waitFor();
      await expect.poll(() => focusInside(page, '.template-form')).toBe(true);
      // Escape steps back to the list, onto the card that was open; a second Escape closes.
      await page.keyboard.press('Escape');
      await dialog.locator('.templates-list').waitFor();
      await expect.poll(() => isFocused(dialog.locator('.template-card').first())).toBe(true);
    } else {
      await tabsStayInside(page, name);
    }
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => isFocused(opener)).toBe(true);
    expect(await page.locator('[inert]').count()).toBe(0);
  }

  // From the account menu, by keys alone: the focus comes back to the menu's button.
  const account = page.locator('.account-btn');
  for (const [item, name] of [
    ['Invite friends', 'Invite friends'],
    ['Help and support', 'Help and support'],
  ] as const) {
    await account.focus();
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => focused(page)).toContain('Provider keys');
    while (!(await focused(page)).includes(item)) await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const dialog = page.getByRole('dialog', { name });
    await dialog.waitFor();
    await expect.poll(() => focusInside(page, dialogNamed(name))).toBe(true);
    await tabsStayInside(page, name);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => isFocused(account)).toBe(true);
  }
  await page.close();
});

test('a reply lands once in the log region; the history of an opened project does not', async () => {
  await signIn();
  const { id } = await session.server.call<{ id: string }>('create_project', { name: 'Replies' });
  await insertAssistant(id, 'An old reply from yesterday.', { kind: 'reply' });
  await session.service.queue({
    route: 'brain',
    method: 'POST',
    body: { text: JSON.stringify({ say: 'A fox poster, coming up.', action: { type: 'reply' } }), label: 'Fake agent', remaining: 50 },
  });
  const page = await openWorkspace();
  await page.getByText('An old reply from yesterday.').waitFor();
  const log = page.getByRole('log', { name: 'Agent replies' });
  expect(await log.getAttribute('aria-live')).toBe('polite');
  // The first Tab stop of the page skips to the composer.
  expect(await page.evaluate(() => document.querySelector('.app a[href], .app button')?.className)).toBe('skip-link');
  await page.locator('.skip-link').focus();
  await page.keyboard.press('Enter');
  await expect.poll(() => focused(page)).toContain('textarea#composer-input');
  await page.keyboard.type('make a fox poster');
  await page.keyboard.press('Enter');
  await log.getByText('A fox poster, coming up.').waitFor();
  await page.waitForFunction(() => !document.querySelector('.live'));
  expect(await log.locator('p').allTextContents()).toEqual(['A fox poster, coming up.']);
  await page.close();
});

test('Run plan hands the focus to the job head that replaces it', async () => {
  await signIn();
  const { id } = await session.server.call<{ id: string }>('create_project', { name: 'Run by keys' });
  await insertAssistant(id, 'Here is a plan.', { kind: 'plan' }, twoSteps);
  const page = await openWorkspace();
  // The job's first step waits on the agent and the credits service, so it is seen running.
  for (const command of ['brain_complete', 'credits_call']) await page.route(`**/ipc/${command}`, () => undefined);
  const run = page.locator('.plan .run-plan');
  await run.focus();
  await page.keyboard.press('Enter');
  await page.locator('.job-head').waitFor();
  await expect.poll(() => isFocused(page.locator('.job-head'))).toBe(true);
  await page.getByRole('button', { name: 'Stop', exact: true }).first().click();
  await page.waitForFunction(() => !document.querySelector('.live'));
  await page.close();
});

test('Resume, Approve & run and Retry on an interrupted step hand the focus to the head of the job they set going', async () => {
  await signIn();
  const paused = { status: 'paused', estimate_usd: 0.12, budget_usd: 0.15, spent_usd: 0 };
  const approval = {
    plan_message_id: '',
    step_index: 0,
    step_id: 's1',
    step_title: 'Poster',
    capability: 'text-to-image',
    card: card('fal-ai/flux/dev', 'FLUX dev', 0.04),
    prompt: 'poster of a red fox',
    input_node_ids: [],
    estimate_usd: 0.04,
    reason: 'This would go past the $0.15 you approved.',
    status: 'pending',
  };
  // A job the store keeps running, whose first step's run was cut off with an earlier page.
  const cutOff = { ...paused, status: 'running' };
  for (const [project, button, left] of [
    ['Paused job', 'Resume', 'paused'],
    ['Waiting for a go-ahead', 'Approve & run · ~$0.04', 'waiting'],
    ['Cut off', 'Retry', 'interrupted'],
  ] as const) {
    const { id } = await session.server.call<{ id: string }>('create_project', { name: project });
    const planId = await insertAssistant(id, 'Here is a plan.', { kind: 'plan', job: left === 'interrupted' ? cutOff : paused }, twoSteps);
    if (left === 'waiting') await insertAssistant(id, 'Ready to run step 1.', { kind: 'approval', approval: { ...approval, plan_message_id: planId } });
    if (left === 'interrupted') {
      const node = { id: `${id}-cut`, project_id: id, kind: 'generation', title: 'Poster', provider: 'fal', model_id: 'fal-ai/flux/dev' };
      await session.server.call('insert_node', {
        node: nodeRecord({ ...node, status: 'running', params_json: JSON.stringify({ step_id: 's1' }), created_at: at() }),
      });
    }
    const page = await openWorkspace();
    // The job's step waits on the agent and the credits service, so it is seen running.
    for (const command of ['brain_complete', 'credits_call']) await page.route(`**/ipc/${command}`, () => undefined);
    const press = page.locator('.messages').getByRole('button', { name: button, exact: true });
    await press.focus();
    await page.keyboard.press('Enter');
    await page.locator('.plan.job-running').waitFor();
    await expect.poll(() => focused(page), { message: button }).toContain('div.job-head');
    await page.getByRole('button', { name: 'Stop', exact: true }).first().click();
    await page.waitForFunction(() => !document.querySelector('.live'));
    await page.close();
  }
});

test("a new project named with Enter hands it to the composer; a rename ended with Enter or Escape to the project's row", async () => {
  await signIn();
  const page = await openWorkspace();
  const field = page.getByLabel('Project name', { exact: true });
  await page.getByRole('button', { name: 'New project' }).focus();
  await page.keyboard.press('Enter');
  await field.waitFor();
  await expect.poll(() => isFocused(field)).toBe(true);
  await page.keyboard.press('ControlOrMeta+A');
  await page.keyboard.type('Named by keys');
  await page.keyboard.press('Enter');
  await field.waitFor({ state: 'detached' });
  await expect.poll(() => focused(page)).toContain('textarea#composer-input');

  for (const [key, typed, name] of [
    ['Enter', 'Renamed by keys', 'Renamed by keys'],
    ['Escape', 'Not kept', 'Renamed by keys'],
  ] as const) {
    await page.locator('.topbar .title-btn').focus();
    await page.keyboard.press('Enter');
    await field.waitFor();
    await page.keyboard.press('ControlOrMeta+A');
    await page.keyboard.type(typed);
    await page.keyboard.press(key);
    await field.waitFor({ state: 'detached' });
    await expect.poll(() => focused(page), { message: key }).toBe(`button.project-row.active "${name}"`);
  }
  await page.close();
});

test('a question answered with Enter on an option hands the focus to the composer', async () => {
  await signIn();
  const { id } = await session.server.call<{ id: string }>('create_project', { name: 'Question by keys' });
  const ask = {
    id: 'q1',
    kind: 'choice',
    question: 'Which shape should the poster have?',
    status: 'pending',
    options: [
      { label: 'Square', value: 'square' },
      { label: 'Wide', value: 'wide' },
    ],
  };
  await insertAssistant(id, ask.question, { kind: 'ask', ask });
  const page = await openWorkspace();
  // The answer's turn waits on the agent, so it is seen running until it is stopped.
  await page.route('**/ipc/brain_complete', () => undefined);
  const question = page.getByRole('group', { name: ask.question });
  await question.getByRole('button', { name: 'Wide', exact: true }).focus();
  await page.keyboard.press('Enter');
  await page.locator('.ask.answered').waitFor();
  await expect.poll(() => focused(page)).toContain('textarea#composer-input');
  await page.getByRole('button', { name: 'Stop', exact: true }).first().click();
  await page.waitForFunction(() => !document.querySelector('.live'));
  await page.close();
});

test('a drawer of a narrow window is a modal dialog: it takes and holds the focus, Escape closes it and the focus returns', async () => {
  await projectWithPlanAndResult('Drawers');
  const page = await openWorkspace();
  await page.setViewportSize({ width: 800, height: 860 });
  const found: AxeFinding[] = [];
  for (const [opener, name] of [
    ['Projects and settings', 'Projects and settings'],
    ['Timeline', 'Timeline'],
  ] as const) {
    const button = page.locator('.topbar').getByRole('button', { name: opener, exact: true });
    await button.focus();
    await page.keyboard.press('Enter');
    const drawer = page.getByRole('dialog', { name });
    await drawer.waitFor();
    expect(await drawer.getAttribute('aria-modal')).toBe('true');
    await expect.poll(() => focusInside(page, dialogNamed(name))).toBe(true);
    expect(await page.locator('main').evaluate((main) => main.closest('[inert]') !== null)).toBe(true);
    await tabsStayInside(page, name);
    await bothSchemes(page, `${name} drawer`, found);
    await page.keyboard.press('Escape');
    await page.locator('.app[data-drawer]').waitFor({ state: 'detached' });
    await expect.poll(() => isFocused(button)).toBe(true);
    expect(await page.locator('[inert]').count()).toBe(0);
  }
  // Escape in the account menu of the open rail closes the menu alone.
  await page.locator('.topbar').getByRole('button', { name: 'Projects and settings' }).click();
  const account = page.locator('.account-btn');
  await account.focus();
  await page.keyboard.press('ArrowDown');
  await page.getByRole('menu').waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('menu').waitFor({ state: 'detached' });
  await expect.poll(() => isFocused(account)).toBe(true);
  expect(await page.locator('.app').getAttribute('data-drawer')).toBe('rail');
  // A window grown wide shows the columns again, and nothing is left inert.
  await page.setViewportSize(WIDE);
  await page.locator('.app[data-drawer]').waitFor({ state: 'detached' });
  expect(await page.locator('[inert]').count()).toBe(0);
  expect(found).toEqual([]);
  await page.close();
});

test('the auto-run popover takes the focus, gives it back on Escape and closes when the focus moves past it', async () => {
  await projectWithPlanAndResult('Auto-run');
  const page = await openWorkspace();
  const button = page.locator('.autorun-btn');
  const popover = page.getByRole('dialog', { name: 'Auto-run' });
  await button.focus();
  await page.keyboard.press('Enter');
  await popover.waitFor();
  await expect.poll(() => isFocused(popover.getByRole('switch', { name: 'Auto-run' }))).toBe(true);
  expect(await button.getAttribute('aria-expanded')).toBe('true');
  await page.keyboard.press('Escape');
  await popover.waitFor({ state: 'detached' });
  await expect.poll(() => isFocused(button)).toBe(true);
  expect(await button.getAttribute('aria-expanded')).toBe('false');

  // Tab on from its last control: the popover closes and the focus is on the next control.
  await page.keyboard.press('Enter');
  await popover.waitFor();
  const last = await popover.evaluate((element) => {
    const stops = [...element.querySelectorAll<HTMLElement>('button, input:not([disabled])')];
    stops.at(-1)!.focus();
    return stops.length;
  });
  expect(last).toBeGreaterThan(0);
  await page.keyboard.press('Tab');
  await popover.waitFor({ state: 'detached' });
  expect(await focused(page)).not.toBe('body');

  // Switched on, the button's label on the accent's tint reads in either appearance; then off again
  // for the tests after this one.
  const turn = async () => {
    await button.click();
    await popover.getByRole('switch', { name: 'Auto-run' }).click();
    await page.keyboard.press('Escape');
    await popover.waitFor({ state: 'detached' });
  };
  await turn();
  await page.locator('.autorun-btn.on').waitFor();
  expect(await lowContrast(page, [['auto-run on', button, 4.5]])).toEqual([]);
  await turn();
  await page.locator('.autorun-btn:not(.on)').waitFor();
  await page.close();
});

test('the appearance radios are one Tab stop and the arrow keys move the choice', async () => {
  await signIn();
  const page = await openWorkspace();
  const group = page.getByRole('radiogroup', { name: 'Appearance' });
  const radios = group.getByRole('radio');
  const stops = () => radios.evaluateAll((all) => all.filter((radio) => (radio as HTMLElement).tabIndex === 0).map((radio) => radio.getAttribute('title')));
  expect(await stops()).toEqual(['Match system']);
  // Tab from the providers button lands on the chosen radio, and Tab again leaves the group.
  await page.locator('.providers-btn').focus();
  await page.keyboard.press('Tab');
  await expect.poll(() => focused(page)).toContain('button.seg.on');
  for (const [key, mode, theme] of [
    ['ArrowRight', 'Light', 'light'],
    ['ArrowRight', 'Dark', 'dark'],
    ['ArrowRight', 'Match system', 'light'],
    ['ArrowLeft', 'Dark', 'dark'],
    ['ArrowUp', 'Light', 'light'],
  ] as const) {
    await page.keyboard.press(key);
    await expect.poll(() => group.getByRole('radio', { checked: true }).getAttribute('title')).toBe(mode);
    expect(await page.evaluate(() => (document.activeElement as HTMLElement).title)).toBe(mode);
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    expect(await stops()).toEqual([mode]);
  }
  await page.keyboard.press('Tab');
  await expect.poll(() => focused(page)).toContain('rail-tutorial');
  await page.close();
});

test('the rail, the top bar and the offline tutorial name each control by what it does', async () => {
  await projectWithPlanAndResult('Names');
  const page = await openWorkspace();
  const name = (locator: Locator) => locator.evaluate((element) => element.getAttribute('aria-label'));
  expect(await name(page.locator('.providers-btn'))).toMatch(/^(Connect a provider|Manage provider keys, \d+ connected)$/);
  // The account and the open project arrive after the workspace shows: their names are awaited.
  await expect.poll(() => page.getByRole('button', { name: 'Account menu, grace@example.com', exact: true }).count()).toBe(1);
  await expect.poll(() => page.getByRole('button', { name: 'Rename project Names', exact: true }).count()).toBe(1);
  // Offline, the tutorial offers its video on the web by what the link does, not by its address.
  await page.route('https://www.youtube-nocookie.com/**', (route) => route.abort('internetdisconnected'));
  await page.locator('.topbar').getByRole('button', { name: 'Watch tutorial' }).click();
  await page.locator('.tutorial-frame').getByRole('status').waitFor();
  expect(await page.getByRole('dialog', { name: 'How Talvo works' }).getByRole('button', { name: 'Watch it on the web', exact: true }).count()).toBe(1);
  const found: AxeFinding[] = [];
  await bothSchemes(page, 'tutorial offline', found);
  expect(found).toEqual([]);
  await page.close();
});

test('the compare slider shows its focus on the knob, and rings on accent fills stand out from the fill and the page', async () => {
  await signIn();
  const { id } = await session.server.call<{ id: string }>('create_project', { name: 'Compare' });
  await insertResult(id, `${id}-s1`, 'Poster');
  await insertImageResult(session.server, id, `${id}-s2`, 's2', 'Recoloured poster', at());
  const edit = { summary: 'A poster, recoloured', steps: [step('s1', 'Poster'), { ...step('s2', 'Recolour'), capability: 'image-edit', inputs: ['S1'] }] };
  await insertAssistant(id, 'Here is a plan.', { kind: 'plan' }, edit);
  await insertAssistant(id, 'Another plan.', { kind: 'plan' }, { summary: 'A fox card', steps: [step('c1', 'Card')] });
  const page = await openWorkspace();
  await page.getByRole('button', { name: 'Show the result of Recolour' }).click();
  const range = page.getByRole('slider', { name: 'Compare before and after' });
  await range.waitFor({ state: 'attached' });
  const knob = page.locator('.compare-knob');
  // By the keyboard, as a person reaches it: from the button that opened the result, Tab on to the slider.
  const focusRange = async () => {
    await page.getByRole('button', { name: 'Show the result of Recolour' }).focus();
    for (let press = 0; press < 12 && !(await isFocused(range)); press += 1) await page.keyboard.press('Tab');
    expect(await range.evaluate((input) => input.matches(':focus-visible'))).toBe(true);
  };
  // The knob gains a ring when the slider has the focus.
  const ring = await pixelsChanged(
    knob,
    () => page.getByRole('button', { name: 'Show the result of Recolour' }).focus(),
    async () => {
      await focusRange();
      await settle(page);
    },
  );
  expect(ring).toBeGreaterThan(0);
  // The arrows still move the divider.
  await page.keyboard.press('ArrowRight');
  expect(await range.inputValue()).toBe('51');

  // From the page out there to the button's fill, each colour the ring adds stands 3:1 from the next.
  const run = page.locator('.plan .run-plan').last();
  const weak: [string, number][] = [];
  for (const scheme of SCHEMES) {
    await useScheme(page, scheme);
    await run.focus();
    await expect.poll(() => run.evaluate((button) => button.matches(':focus-visible'))).toBe(true);
    await settle(page);
    const bands = await bandsLeftOf(run);
    expect(bands.length).toBeGreaterThan(2);
    for (let at = 1; at < bands.length; at += 1) {
      const ratio = contrast(bands[at - 1]!, bands[at]!);
      if (ratio < 3) weak.push([scheme, Math.round(ratio * 100) / 100]);
    }
  }
  expect(weak).toEqual([]);
  await page.close();
});

test('the step settings combo box takes the second match with ArrowDown twice and Enter', async () => {
  // The model's inputs as the catalogue keeps them: a language code shows as a combo box.
  const fields = [
    { ...emptyInputField('prompt', 'Prompt', 'text'), required: true },
    emptyInputField('language_code', 'Language code', 'text'),
    { ...emptyInputField('guidance_scale', 'Guidance scale', 'number'), minimum: 0, maximum: 10 },
  ];
  await session.server.call('cache_put', { key: 'fal:fields:fal-ai/recraft-v3', value: JSON.stringify(fields) });
  await signIn();
  const { id } = await session.server.call<{ id: string }>('create_project', { name: 'Settings by keys' });
  await insertAssistant(id, 'Here is a plan.', { kind: 'plan' }, twoSteps);
  const page = await openWorkspace();
  await page.getByRole('button', { name: 'Review settings for Recraft V3' }).first().click();
  const panel = page.getByRole('region', { name: 'Settings for Recraft V3' });
  await panel.waitFor();
  const combo = panel.getByRole('combobox', { name: 'Language' });
  await combo.waitFor();
  expect(await panel.getByRole('slider').getAttribute('aria-valuetext')).toBe('Auto');
  const found: AxeFinding[] = [];
  await bothSchemes(page, 'step settings with fields', found);
  expect(found).toEqual([]);

  await combo.focus();
  await combo.pressSequentially('en');
  const matches = await panel.getByRole('option').allTextContents();
  expect(matches.length).toBeGreaterThan(1);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  const active = await combo.getAttribute('aria-activedescendant');
  expect(await page.locator(`[id="${active}"]`).textContent()).toBe(matches[1]);
  expect(await combo.getAttribute('aria-controls')).toBe(await panel.getByRole('listbox').getAttribute('id'));
  await page.keyboard.press('Enter');
  await expect.poll(() => combo.inputValue()).toBe(matches[1]);
  // Coming back keeps the value shown.
  await combo.blur();
  await combo.focus();
  expect(await combo.inputValue()).toBe(matches[1]);
  await page.close();
});

test('every Tab stop of the workspace draws the focus ring, the selected appearance included', async () => {
  await projectWithPlanAndResult('Rings');
  const page = await openWorkspace();
  await page.locator('.plan').waitFor();
  await settle(page);
  for (const scheme of SCHEMES) {
    await useScheme(page, scheme);
    await page.evaluate(() => document.querySelectorAll('[data-ring-seen]').forEach((element) => element.removeAttribute('data-ring-seen')));
    // From the top of the page (the skip link) forwards until the walk comes round again.
    await page.locator('.skip-link').focus();
    const missing: string[] = [];
    const seen: string[] = [];
    for (let stop = await ringAt(page); stop !== null; stop = await ringAt(page)) {
      seen.push(stop.key);
      if (!stop.drawn) missing.push(stop.key);
      await page.keyboard.press('Tab');
      await settle(page);
    }
    expect(seen.some((key) => key.startsWith('button.seg.on'))).toBe(true);
    expect([scheme, missing]).toEqual([scheme, []]);
  }
  await page.close();
});

/** Whether the focused control draws the ring, itself or on the box that wraps it; null once the walk is round. */
function ringAt(page: Page): Promise<{ key: string; drawn: boolean } | null> {
  return page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    if (!element || element === document.body || element.dataset.ringSeen) return null;
    element.dataset.ringSeen = '1';
    const probe = document.createElement('span');
    probe.style.color = getComputedStyle(document.documentElement).getPropertyValue('--focus-color').trim();
    document.body.append(probe);
    const colour = getComputedStyle(probe).color;
    probe.remove();
    let drawn = false;
    for (let node: HTMLElement | null = element, depth = 0; node && depth < 3; node = node.parentElement, depth += 1) {
      const style = getComputedStyle(node);
      if (style.boxShadow.includes(colour) || (style.outlineStyle !== 'none' && style.outlineColor === colour)) drawn = true;
    }
    const path = [element.tagName.toLowerCase(), ...element.classList].join('.');
    return { key: `${path} "${element.getAttribute('aria-label') ?? element.title ?? element.textContent?.trim().slice(0, 30)}"`, drawn };
  });
}
