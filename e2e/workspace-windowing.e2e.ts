// A long project in Chromium against talvo --serve, the fake service answering as the included
// agent: the chat and the timeline draw only the rows near their viewport, the chat keeps to its
// end while the user is there, and a row far away is reached, used and kept while it holds the focus.
import { beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { queueAgentReply } from './fake-service';
import { insertImageResult } from './planSeeds';
import { useServiceSession } from './session';
import { signInByCode } from './harness';

const session = useServiceSession({ credits: { enabled: false } });

const MESSAGES = 1200;
const NODES = 600;
/** Rows drawn at most: a screen of rows and the margins kept beyond it, whatever the project's size. */
const DRAWN_AT_MOST = 40;

let projectId = '';

const at = (second: number) => new Date(Date.UTC(2026, 0, 1) + second * 1000).toISOString();

/** Runs the calls a few at a time: thousands at once would only queue in the server. */
async function inBatches(count: number, call: (index: number) => Promise<unknown>): Promise<void> {
  for (let start = 0; start < count; start += 40) {
    await Promise.all(Array.from({ length: Math.min(40, count - start) }, (_, k) => call(start + k)));
  }
}

beforeAll(async () => {
  await signInByCode(session.server);
  await session.server.call('onboarding_complete', { interests: [] });
  // The only project, so the workspace opens it.
  projectId = (await session.server.call<{ id: string }>('create_project', { name: 'Long project' })).id;

  await inBatches(MESSAGES, (index) =>
    session.server.call('insert_message', {
      message: {
        id: `m-${index}`,
        project_id: projectId,
        role: index % 2 === 0 ? 'user' : 'assistant',
        // Every tenth answer is long, so rows differ in height from their first guess.
        content: index % 2 === 0 ? `Request ${index}` : `Answer ${index}.${index % 10 === 1 ? ' More words.'.repeat(80) : ''}`,
        plan_json: null,
        created_at: at(index),
        meta_json: index % 2 === 0 ? null : JSON.stringify({ kind: 'reply' }),
      },
    }),
  );
  // Runs of one step three at a time fold into one entry.
  await inBatches(NODES, (index) => insertImageResult(session.server, projectId, `n-${index}`, `step-${Math.floor(index / 3)}`, `Picture ${index}`, at(index)));
}, 600_000);

async function openWorkspace(motion: 'reduce' | 'no-preference' = 'reduce'): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.emulateMedia({ reducedMotion: motion });
  await page.goto(session.server.url);
  await page.locator('[data-screen="workspace"]').waitFor();
  return page;
}

const reply = (say: string, gate: string) => queueAgentReply(session.service, say, gate);

interface ListState {
  rows: number;
  setSize: number;
  fromEnd: number;
  top: number;
}

/** The chat's drawn rows, the size it tells assistive technology, and where it is scrolled. */
const chat = (page: Page): Promise<ListState> =>
  page.evaluate(() => {
    const list = document.querySelector<HTMLElement>('.messages')!;
    const rows = [...list.querySelectorAll('.msg-row')];
    return {
      rows: rows.length,
      setSize: Number(rows[0]?.getAttribute('aria-setsize') ?? 0),
      fromEnd: list.scrollHeight - list.scrollTop - list.clientHeight,
      top: list.scrollTop,
    };
  });

/** Waits until the chat rests at its end (within a pixel). */
const atEnd = (page: Page) =>
  page.waitForFunction(() => {
    const list = document.querySelector<HTMLElement>('.messages')!;
    return list.scrollHeight > list.clientHeight && list.scrollHeight - list.scrollTop - list.clientHeight <= 1;
  });

/**
 * Waits until the chat stands for every message (its first ones read once the page is idle) and
 * rests at its end, then scrolls it up a little as a person's key would, from a task of its own:
 * the chat stops following its end, and what a test scrolls next is not mixed with those reads.
 */
async function settledAtEndThenNudgedUp(page: Page): Promise<void> {
  await page.waitForFunction(() => document.querySelector<HTMLElement>('.messages')!.scrollHeight > 100_000);
  await atEnd(page);
  await page.evaluate(async () => {
    const list = document.querySelector<HTMLElement>('.messages')!;
    await new Promise((done) => setTimeout(done, 0));
    list.scrollTop -= 40;
    for (let k = 0; k < 2; k++) await new Promise((done) => requestAnimationFrame(done));
  });
}

/** Waits until the chat's scroll position holds still across two drawn frames (a wheel may glide). */
const resting = (page: Page) =>
  page.waitForFunction(() => {
    const list = document.querySelector<HTMLElement>('.messages')!;
    const top = list.scrollTop;
    return new Promise<boolean>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(list.scrollTop === top))));
  });

/** Waits for two drawn frames, so what a scroll set off has been laid out. */
const settled = (page: Page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

// With motion the chat glides to its end, and must still arrive there as its rows are measured.
test.each(['reduce', 'no-preference'] as const)(
  'a long project opens at the end of its chat with a bounded number of rows drawn in either list (motion: %s)',
  async (motion) => {
    const page = await openWorkspace(motion);
    await page.getByText(`Answer ${MESSAGES - 1}.`).waitFor();
    // Once idle the page reads the chat's first messages in above the view: the rows are read
    // after that has landed and been drawn, not in a frame between.
    await page.waitForFunction(() => document.querySelector<HTMLElement>('.messages')!.scrollHeight > 100_000);
    await atEnd(page);
    await settled(page);
    const opened = await chat(page);
    expect(opened.setSize).toBe(MESSAGES);
    expect(opened.rows).toBeGreaterThan(0);
    expect(opened.rows).toBeLessThanOrEqual(DRAWN_AT_MOST);
    // Read at once: the margins beyond the view are drawn in a task of their own, so a later read may find more rows.
    const [rows, messages] = await page.evaluate(() => [document.querySelectorAll('.msg-row').length, document.querySelectorAll('.msg').length]);
    expect(messages).toBe(rows);
    // Rows sit in the page in list order, each telling its place.
    const places = await page.locator('.msg-row').evaluateAll((rows) => rows.map((row) => Number(row.getAttribute('aria-posinset'))));
    expect(places).toEqual([...places].sort((a, b) => a - b));
    expect(places.at(-1)).toBe(MESSAGES);

    const entries = await page.locator('.tlist-row').count();
    expect(entries).toBeGreaterThan(0);
    expect(entries).toBeLessThanOrEqual(DRAWN_AT_MOST);
    expect(await page.locator('.tlist-row').first().getAttribute('aria-setsize')).toBe(String(NODES / 3));
    expect(await page.locator('.tlist-row .tnode-title .ellipsis').first().textContent()).toBe(`Picture ${NODES - 1}`);

    // The top of the chat holds its first message, still with a bounded number of rows.
    await page.locator('.messages').evaluate((list) => list.scrollTo({ top: 0 }));
    await page.locator('.msg.user .bubble', { hasText: /^Request 0$/ }).waitFor();
    expect((await chat(page)).rows).toBeLessThanOrEqual(DRAWN_AT_MOST);
    await page.close();
  },
);

test('a sent message pulls the chat to its end and the reply keeps it there; scrolled up, a reply leaves it where it is', async () => {
  const page = await openWorkspace();
  await page.getByText(`Answer ${MESSAGES - 1}.`).waitFor();
  await atEnd(page);

  await reply('First reply from the fake agent.', 'first');
  await page.locator('.composer-box textarea').fill('one more poster');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await page.locator('.msg.user .bubble', { hasText: 'one more poster' }).waitFor();
  await session.service.release('first');
  await page.locator('.messages').getByText('First reply from the fake agent.').waitFor();
  await page.waitForFunction(() => !document.querySelector('.live') && !document.querySelector('.stop-btn'));
  await atEnd(page);

  await reply('Second reply from the fake agent.', 'second');
  await page.locator('.composer-box textarea').fill('and a banner');
  await page.getByRole('button', { name: 'Send', exact: true }).click();
  await page.locator('.msg.user .bubble', { hasText: 'and a banner' }).waitFor();
  await atEnd(page);
  // The user scrolls up with the wheel, well past the distance at which the chat follows.
  await page.locator('.messages').hover();
  await page.mouse.wheel(0, -1500);
  await page.waitForFunction(() => {
    const list = document.querySelector<HTMLElement>('.messages')!;
    return list.scrollHeight - list.scrollTop - list.clientHeight > 1000;
  });
  await resting(page);
  const before = await chat(page);
  await session.service.release('second');
  await page.waitForFunction((size) => Number(document.querySelector('.msg-row')?.getAttribute('aria-setsize')) > size, before.setSize);
  await page.waitForFunction(() => !document.querySelector('.live') && !document.querySelector('.stop-btn'));
  await resting(page);
  const after = await chat(page);
  expect(after.top).toBe(before.top);
  expect(after.fromEnd).toBeGreaterThan(before.fromEnd);
  expect(after.rows).toBeLessThanOrEqual(DRAWN_AT_MOST);
  await page.close();
});

// Scrolled far up, a message the person sends takes the chat to its end, and the plan that
// answers it comes into view there, its "Run plan" above the composer; with motion, by a glide.
test.each(['reduce', 'no-preference'] as const)(
  'scrolled up, a sent message and the plan that answers it are brought into view (motion: %s)',
  async (motion) => {
    const page = await openWorkspace(motion);
    await page.getByText(`Answer ${MESSAGES - 1}.`).waitFor();
    await atEnd(page);
    await page.locator('.messages').hover();
    await page.mouse.wheel(0, -4000);
    await page.waitForFunction(() => {
      const list = document.querySelector<HTMLElement>('.messages')!;
      return list.scrollHeight - list.scrollTop - list.clientHeight > 3000;
    });
    await resting(page);

    const summary = `A ${motion} poster`;
    await session.service.queue({
      route: 'brain',
      method: 'POST',
      gate: `plan-${motion}`,
      body: {
        text: JSON.stringify({
          say: 'Here is the plan.',
          action: { type: 'propose_plan', summary, goal: ['shows a fox'], steps: [{ title: 'Poster', capability: 'text-to-image', prompt: 'a fox poster' }] },
        }),
        label: 'Fake agent',
        remaining: 50,
      },
    });
    await page.locator('.composer-box textarea').fill(`make ${summary}`);
    await page.getByRole('button', { name: 'Send', exact: true }).click();
    await page.locator('.msg.user .bubble', { hasText: `make ${summary}` }).waitFor();
    await atEnd(page);
    await resting(page);
    await session.service.release(`plan-${motion}`);
    const run = page.locator('.plan', { hasText: summary }).locator('.run-plan');
    await run.waitFor();
    await page.waitForFunction(() => !document.querySelector('.live') && !document.querySelector('.stop-btn'));
    // A glide to the end starts a few frames after it is asked for: wait for the end, not for stillness.
    await atEnd(page);
    const placed = await page.evaluate((text) => {
      const list = document.querySelector<HTMLElement>('.messages')!;
      const plan = [...document.querySelectorAll('.plan')].find((card) => card.textContent!.includes(text))!;
      return {
        fromEnd: list.scrollHeight - list.scrollTop - list.clientHeight,
        runBottom: plan.querySelector('.run-plan')!.getBoundingClientRect().bottom,
        listBottom: list.getBoundingClientRect().bottom,
        composerTop: document.querySelector('.composer-box')!.getBoundingClientRect().top,
      };
    }, summary);
    expect(placed.fromEnd).toBeLessThanOrEqual(1);
    expect(placed.runBottom).toBeLessThanOrEqual(Math.min(placed.listBottom, placed.composerTop));
    await page.close();
  },
);

test('once idle, the chat holds its first messages: the top shows them, and scrolling down from there draws every message in order', async () => {
  const page = await openWorkspace();
  await page.getByText(`Answer ${MESSAGES - 1}.`).waitFor();
  // The first messages are read once the page is idle; the chat then stands for every message
  // (those not read as a stand-in), so it grows far taller than its newest part.
  await page.waitForFunction(() => document.querySelector<HTMLElement>('.messages')!.scrollHeight > 100_000);
  await page.locator('.messages').evaluate((list) => list.scrollTo({ top: 0 }));
  await page.locator('.msg.user .bubble', { hasText: /^Request 0$/ }).waitFor();
  expect(await page.locator('.msg-row').first().getAttribute('aria-posinset')).toBe('1');

  // Down a screen at a time, each once no stand-in covers the viewport: every message is drawn
  // once its turn comes, the rows always in list order.
  const walk = await page.evaluate(async () => {
    const list = document.querySelector<HTMLElement>('.messages')!;
    const frame = () => new Promise((done) => requestAnimationFrame(done));
    const covered = () => {
      const standIn = list.querySelector('.row-stand-in')?.getBoundingClientRect();
      const view = list.getBoundingClientRect();
      return !standIn || standIn.bottom <= view.top || standIn.top >= view.bottom;
    };
    const seen = new Set<number>();
    let disorder = 0;
    for (;;) {
      while (!covered()) await frame();
      await frame();
      const places = [...list.querySelectorAll('.msg-row')].map((row) => Number(row.getAttribute('aria-posinset')));
      if (places.some((place, at) => at > 0 && place <= places[at - 1]!)) disorder += 1;
      places.forEach((place) => seen.add(place));
      if (list.scrollHeight - list.scrollTop - list.clientHeight <= 1) break;
      list.scrollTop += list.clientHeight;
      await frame();
    }
    const total = Number(list.querySelector('.msg-row')?.getAttribute('aria-setsize'));
    return { seen: [...seen].sort((a, b) => a - b), total, disorder, standIns: list.querySelectorAll('.row-stand-in').length };
  });
  expect(walk.disorder).toBe(0);
  // Every message of the chat (the tests before may have added a few to it).
  expect(walk.total).toBeGreaterThanOrEqual(MESSAGES);
  expect(walk.seen).toEqual(Array.from({ length: walk.total }, (_, k) => k + 1));
  expect(walk.standIns).toBe(0);
  await page.close();
});

test('the oldest timeline entry is reached by scrolling and used as input; a focused row stays drawn while the list scrolls away', async () => {
  const page = await openWorkspace();
  await page.getByText(`Answer ${MESSAGES - 1}.`).waitFor();
  await page.locator('.tlist').evaluate((list) => list.scrollTo({ top: list.scrollHeight }));
  const oldest = page.locator('.tlist-row').filter({ has: page.locator('.tnode-title .ellipsis', { hasText: /^Picture 2$/ }) });
  await oldest.waitFor();
  expect(await oldest.getAttribute('aria-posinset')).toBe(String(NODES / 3));
  await oldest.hover();
  await page.getByRole('button', { name: 'Use Picture 2 as input' }).click();
  await page.getByRole('button', { name: 'Remove Picture 2' }).waitFor();

  // Keyboard focus on a far row keeps that row in the page while the list scrolls to its top.
  await page.getByRole('button', { name: 'Use Picture 2 as input' }).focus();
  await page.locator('.tlist').evaluate((list) => list.scrollTo({ top: 0 }));
  await page.locator('.tlist-row .tnode-title .ellipsis', { hasText: `Picture ${NODES - 1}` }).waitFor();
  await settled(page);
  expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Use Picture 2 as input');
  expect(await page.locator('.tlist-row').count()).toBeLessThanOrEqual(DRAWN_AT_MOST + 1);
  // Tab goes on from the focused row, in list order, without losing the focus to the page.
  await page.keyboard.press('Shift+Tab');
  expect(await page.evaluate(() => document.activeElement?.closest('.tlist-row')?.getAttribute('aria-posinset'))).toBe(String(NODES / 3));
  await page.close();
});

// Rows drawn in above the view, and measured there, move the scroll by what they differ from their
// guess: in every frame drawn, what is in view has moved by the scroll alone (within the pixel a
// fractional height leaves), also while pages of older messages are read in on the way up. A frame
// is read as it is painted: after its layout and the ResizeObserver callbacks that correct the
// scroll for rows measured there. (A requestAnimationFrame callback comes before those: rows drawn
// since the last frame, by a read landing or the margins drawn after one, still stand there at
// their guessed height, in a layout that is never painted.)
test('scrolling the chat up at a steady pace moves the rows in view by the scroll alone', async () => {
  const page = await openWorkspace();
  await page.getByText(`Answer ${MESSAGES - 1}.`).waitFor();
  await settledAtEndThenNudgedUp(page);
  const walk = await page.evaluate(async () => {
    const list = document.querySelector<HTMLElement>('.messages')!;
    const inView = () => {
      const view = list.getBoundingClientRect();
      const tops = new Map<string, number>();
      for (const row of list.querySelectorAll<HTMLElement>('.msg-row')) {
        const box = row.getBoundingClientRect();
        if (box.bottom > view.top && box.top < view.bottom) tops.set(row.getAttribute('aria-posinset')!, box.top);
      }
      return tops;
    };
    // A pixel resized at every frame, so its observer is called at every frame; the list's own
    // observer was made when its first rows were drawn, so it is called before this one.
    const probe = document.createElement('div');
    probe.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none';
    document.body.append(probe);
    const wrong: string[] = [];
    const standIns = new Set<number>();
    let drawn: Map<string, number> | null = null;
    let scrolled = 0;
    let frames = 0;
    let toggles = 0;
    const observer = new ResizeObserver(() => {
      const tops = inView();
      for (const [row, top] of drawn === null ? [] : tops) {
        const was = drawn!.get(row);
        if (was !== undefined && Math.abs(top - was - scrolled) >= 2)
          wrong.push(`frame ${frames}: row ${row} moved ${top - was} px for a scroll of ${scrolled} px`);
      }
      const standIn = list.querySelector('.msg-unread');
      if (standIn) standIns.add(standIn.getBoundingClientRect().height);
      drawn = tops;
      scrolled = 0;
      frames += 1;
    });
    observer.observe(probe);
    const frame = () =>
      new Promise((done) =>
        requestAnimationFrame(() => {
          toggles += 1;
          probe.style.width = `${1 + (toggles % 2)}px`;
          done(null);
        }),
      );
    await frame();
    await frame();
    // Far enough for the stand-in to be read into twice on the way.
    for (let step = 0; step < 150; step++) {
      list.scrollTop -= 100;
      scrolled += 100;
      await frame();
      await frame();
    }
    observer.disconnect();
    probe.remove();
    return { wrong, frames, reads: standIns.size - 1 };
  });
  expect(walk.wrong).toEqual([]);
  // Every frame was read: two a step.
  expect(walk.frames).toBeGreaterThanOrEqual(300);
  expect(walk.reads).toBeGreaterThanOrEqual(2);
  await page.close();
});

// A row above the view may change height while the chat is being scrolled up (a card drawn in
// full, a picture come in): the rows stand in flow, so the view moves with it, and what is in view
// stays where it was. What is in view is read as it is painted, as above.
test('a row above the view that grows while the chat is scrolled up leaves the rows in view where they are', async () => {
  const page = await openWorkspace();
  await page.getByText(`Answer ${MESSAGES - 1}.`).waitFor();
  await settledAtEndThenNudgedUp(page);
  const found = await page.evaluate(async () => {
    const list = document.querySelector<HTMLElement>('.messages')!;
    const view = list.getBoundingClientRect();
    const rows = () => [...list.querySelectorAll<HTMLElement>('.msg-row')];
    const frame = () => new Promise((done) => requestAnimationFrame(done));
    // Called after the list's own observers, once the frame is laid out as it is painted.
    const painted = () =>
      new Promise<void>((done) => {
        const probe = document.createElement('div');
        probe.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none';
        document.body.append(probe);
        const observer = new ResizeObserver(() => {
          observer.disconnect();
          probe.remove();
          done();
        });
        observer.observe(probe);
      });
    // Up a little, and once the rows this drew are measured, a step more: its scroll event
    // (at the next frame) has the list scrolling up when the row grows.
    list.scrollTop -= 100;
    await frame();
    await painted();
    list.scrollTop -= 4;
    await frame();
    const above = rows()
      .filter((row) => row.getBoundingClientRect().bottom < view.top)
      .at(-1);
    const watched = rows().find((row) => row.getBoundingClientRect().top >= view.top);
    if (!above || !watched) return null;
    const before = watched.getBoundingClientRect().top;
    const top = list.scrollTop;
    above.style.paddingBottom = '40px';
    await painted();
    return { moved: watched.getBoundingClientRect().top - before, scrolled: list.scrollTop - top };
  });
  expect(found).not.toBeNull();
  expect(Math.abs(found!.moved)).toBeLessThan(1);
  expect(found!.scrolled).toBeCloseTo(40, 0);
  await page.close();
});

// A step of a screen at a time (a page key, the bar clicked above its thumb) goes on up from where
// it landed: rows measured above the view in the frame of the step move the view by what they
// differ from their guess (tens of pixels here), never back towards where the step started.
test('scrolling the chat up a screen at a time, each step goes up most of a screen', async () => {
  const page = await openWorkspace();
  await page.getByText(`Answer ${MESSAGES - 1}.`).waitFor();
  await settledAtEndThenNudgedUp(page);
  const found = await page.evaluate(async () => {
    const list = document.querySelector<HTMLElement>('.messages')!;
    const frame = () => new Promise((done) => requestAnimationFrame(done));
    const short: string[] = [];
    for (let step = 0; step < 40 && list.scrollTop > list.clientHeight; step++) {
      await frame();
      const before = list.scrollTop;
      list.scrollTop -= list.clientHeight;
      await frame();
      await frame();
      const went = before - list.scrollTop;
      if (went < list.clientHeight / 2) short.push(`step ${step}: went up ${Math.round(went)} px of ${list.clientHeight}`);
    }
    return short;
  });
  expect(found).toEqual([]);
  await page.close();
});
