// The workspace against project size: projects of growing size are seeded into `talvo --serve`
// (one data folder each, so every project is the one the workspace opens first) and opened in
// Chromium, in interleaved runs. Per project: time to interactive, elements in the document, JS
// heap, typing per key in the composer and the longest task while typing and while scrolling the
// chat and the timeline, as the median (and min) of the runs and as a ratio to the empty project.
// Run: bench/workspace_scale [talvo] [--quick] (see bench/README.md).
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { ARTIFACTS, launchBrowser, startTalvo, type TalvoServer } from '../e2e/harness';
import { seedProject, type ProjectSize, type SeededProject } from './workspace_scale_seed';

const SIZES: ProjectSize[] = (process.env.WORKSPACE_SCALE_SIZES ?? '0x0,1000x200,5000x1000,20000x2000').split(',').map((text) => {
  const [nodes, messages] = text.trim().split('x').map(Number);
  if (!Number.isInteger(nodes) || !Number.isInteger(messages)) throw new Error(`WORKSPACE_SCALE_SIZES: "${text}" is not NODESxMESSAGES`);
  return { nodes: nodes!, messages: messages! };
});
const RUNS = Number(process.env.WORKSPACE_SCALE_RUNS ?? 3);
const KEYS = Number(process.env.WORKSPACE_SCALE_KEYS ?? 8);
const SCROLL_STEPS = Number(process.env.WORKSPACE_SCALE_SCROLLS ?? 8);
// A Chromium trace of the typing, per project, for finding what a key repaints (not timed figures).
const TRACE = process.env.WORKSPACE_SCALE_TRACE === '1';
// A JS CPU profile of the chat and timeline scrolling, per project (a .cpuprofile for DevTools; not timed figures).
const PROFILE = process.env.WORKSPACE_SCALE_PROFILE === '1';
/** Interactive once no task of 50 ms or more ran for this long after the project showed. */
const QUIET_MS = 2000;
const QUIET_DEADLINE_MS = 120_000;
const VIEWPORT = { width: 1280, height: 800 };
const TEXT = 'a fox on a red bicycle, at dawn ';

interface Sample {
  /** From navigation until the project shows its end and the main thread is quiet. */
  tti: number;
  /** From navigation until the title and the chat's last message are on screen. */
  shown: number;
  elements: number;
  heapMb: number;
  /** Median time from a key press until the frame after it is drawn. */
  keyMs: number;
  longestLoad: number;
  longestTyping: number;
  longestChatScroll: number;
  longestTimelineScroll: number;
  /** Median time of one scroll step (a viewport's height) until its frame is drawn. */
  chatStep: number;
  timelineStep: number;
  /** The same steps over a plain DOM list of the same number of rows (every row in the document). */
  plainChatStep: number;
  plainTimelineStep: number;
  longestPlainChatScroll: number;
  longestPlainTimelineScroll: number;
  /** The longest task while each list scrolls at a steady pace (a few wheel notches a frame), the workspace's and the plain list's. */
  longestChatSteady: number;
  longestTimelineSteady: number;
  longestPlainChatSteady: number;
  longestPlainTimelineSteady: number;
  /** From the chat's scroll to its top (what Home does) until its first message is drawn there; the same on the plain list. */
  firstByHome: number;
  plainFirstByHome: number;
  /** From the chat's end, screen steps upwards until its first message is drawn at the top; the same on the plain list. */
  firstByScrolling: number;
  plainFirstByScrolling: number;
}

type Metric = keyof Sample;

interface Subject {
  size: ProjectSize;
  server: TalvoServer;
  project: SeededProject;
  /** Rows of the chat and of the timeline (a step's runs are one entry). */
  rows: { chat: number; timeline: number };
}

// Installed before the page's own scripts: long tasks from the start, the time a key takes to
// reach the screen, and a probe of the longest stretch the main thread is held.
function pageProbes() {
  const scale = {
    longTasks: [] as { start: number; end: number }[],
    keyTimes: [] as number[],
    keyWaiters: [] as { count: number; resolve: () => void }[],
    probing: false,
    maxGap: 0,
    last: 0,
  };
  (window as unknown as { __scale: typeof scale }).__scale = scale;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) scale.longTasks.push({ start: entry.startTime, end: entry.startTime + entry.duration });
  }).observe({ type: 'longtask', buffered: true });
  const afterFrame = (done: () => void) =>
    requestAnimationFrame(() => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => done();
      channel.port2.postMessage(0);
    });
  window.addEventListener(
    'keydown',
    (event) => {
      const start = event.timeStamp;
      afterFrame(() => {
        scale.keyTimes.push(performance.now() - start);
        scale.keyWaiters = scale.keyWaiters.filter((waiter) => (scale.keyTimes.length >= waiter.count ? (waiter.resolve(), false) : true));
      });
    },
    true,
  );
}

declare global {
  interface Window {
    __scale: {
      longTasks: { start: number; end: number }[];
      keyTimes: number[];
      keyWaiters: { count: number; resolve: () => void }[];
      probing: boolean;
      maxGap: number;
      last: number;
    };
  }
}

/** Starts the probe: a timer that reschedules itself; the longest gap between two of its turns is the longest the page was held. */
async function startProbe(page: Page): Promise<void> {
  await page.evaluate(() => {
    const scale = window.__scale;
    scale.probing = true;
    scale.maxGap = 0;
    scale.last = performance.now();
    const tick = () => {
      if (!scale.probing) return;
      const now = performance.now();
      scale.maxGap = Math.max(scale.maxGap, now - scale.last);
      scale.last = now;
      setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
  });
}

/** Stops the probe: the longest hold seen, or the longest long task in the period when that is longer. */
async function stopProbe(page: Page, since: number): Promise<number> {
  return page.evaluate((from) => {
    const scale = window.__scale;
    scale.probing = false;
    const now = performance.now();
    const gap = Math.max(scale.maxGap, now - scale.last);
    const tasks = scale.longTasks.filter((task) => task.end >= from).map((task) => task.end - task.start);
    return Math.max(gap, ...tasks);
  }, since);
}

const pageNow = (page: Page) => page.evaluate(() => performance.now());

/** Scrolls the list a viewport's height at a time, each step until its frame is drawn; the median step. */
async function scrollSteps(page: Page, which: 'chat' | 'timeline', steps: number): Promise<number> {
  return page.evaluate(
    async ({ which, steps }) => {
      const scrollable = (element: Element) => {
        const style = getComputedStyle(element);
        return /(auto|scroll)/.test(style.overflowY);
      };
      // The list's scroller: the nearest scrolling ancestor of a row, else a shallow search of the region.
      // The timeline is the complementary landmark named "Timeline" (a button of the top bar bears the name too).
      const region =
        which === 'chat'
          ? document.querySelector('main')
          : document.querySelector('aside[aria-label="Timeline"], [role="complementary"][aria-label="Timeline"]');
      const rows = region?.querySelectorAll(which === 'chat' ? '.msg' : '.tnode');
      let scroller: Element | null = rows && rows.length > 0 ? rows[which === 'chat' ? rows.length - 1 : 0]! : null;
      while (scroller && scroller !== region?.parentElement && !scrollable(scroller)) scroller = scroller.parentElement;
      if (!scroller || scroller === region?.parentElement) {
        const queue: Element[] = region ? [region] : [];
        scroller = null;
        for (let depth = 0; depth < 5 && !scroller; depth++) {
          const next: Element[] = [];
          for (const element of queue) {
            if (scrollable(element)) {
              scroller = element;
              break;
            }
            next.push(...element.children);
          }
          queue.splice(0, queue.length, ...next);
        }
      }
      if (!scroller) return 0;
      const frame = () =>
        new Promise<void>((resolve) =>
          requestAnimationFrame(() => {
            const channel = new MessageChannel();
            channel.port1.onmessage = () => resolve();
            channel.port2.postMessage(0);
          }),
        );
      const times: number[] = [];
      const direction = which === 'chat' ? -1 : 1; // the chat stands at its end, the timeline at its newest entry
      for (let step = 0; step < steps; step++) {
        const start = performance.now();
        scroller.scrollTop += direction * scroller.clientHeight;
        await frame();
        await frame();
        times.push(performance.now() - start);
      }
      times.sort((a, b) => a - b);
      return times[Math.floor(times.length / 2)] ?? 0;
    },
    { which, steps },
  );
}

/** Pixels a steady scroll moves each frame: a brisk turn of the wheel, about 6,000 px a second. */
const STEADY_PX = 100;
const STEADY_FRAMES = Number(process.env.WORKSPACE_SCALE_STEADY_FRAMES ?? 48);

/** The scroller of the chat (`.msg` rows under main) or the timeline (`.tnode` rows), found as the steps find it. */
const findScroller = `(which) => {
  const region = which === 'chat' ? document.querySelector('main') : document.querySelector('aside[aria-label="Timeline"]');
  const rows = region?.querySelectorAll(which === 'chat' ? '.msg' : '.tnode');
  let element = rows && rows.length > 0 ? rows[which === 'chat' ? rows.length - 1 : 0] : null;
  while (element && element !== region && !/(auto|scroll)/.test(getComputedStyle(element).overflowY)) element = element.parentElement;
  return element && element !== region ? element : null;
}`;

/** Scrolls the list at a steady pace, STEADY_PX a frame for STEADY_FRAMES frames (the chat up, the timeline down). */
async function steadyScroll(page: Page, which: 'chat' | 'timeline'): Promise<void> {
  await page.evaluate(
    async ({ which, px, frames, find }) => {
      const scroller = (new Function(`return ${find}`)() as (which: string) => Element | null)(which);
      if (!scroller) return;
      const direction = which === 'chat' ? -1 : 1;
      for (let frame = 0; frame < frames; frame++) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        scroller.scrollTop += direction * px;
      }
      await new Promise((resolve) => requestAnimationFrame(resolve));
    },
    { which, px: STEADY_PX, frames: STEADY_FRAMES, find: findScroller },
  );
}

/**
 * Reaches the chat's first message from where the chat stands: by Home (the scroller put at its
 * top at once) or by scrolling (screen steps upwards, each until its frame is drawn). Done once
 * the list's first row is drawn at the top of the scroller: for the workspace its row at position
 * 1 of the whole chat, for the plain list its first row. The time in ms (the deadline if never).
 */
async function reachFirst(page: Page, how: 'home' | 'scrolling', deadlineMs = 60_000): Promise<number> {
  return page.evaluate(
    async ({ how, find, deadlineMs }) => {
      const scroller = (new Function(`return ${find}`)() as (which: string) => Element | null)('chat');
      if (!scroller) return 0;
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const firstAtTop = () => {
        const rows = scroller.querySelectorAll('[role="listitem"]');
        const first = rows.length > 0 ? rows[0]! : scroller.querySelector('.msg');
        if (!first) return false;
        if (first.getAttribute('aria-posinset') !== null && first.getAttribute('aria-posinset') !== '1') return false;
        return scroller.scrollTop <= 1 && first.getBoundingClientRect().top >= scroller.getBoundingClientRect().top - 1;
      };
      const start = performance.now();
      if (how === 'home') scroller.scrollTop = 0;
      for (;;) {
        await frame();
        if (firstAtTop()) return performance.now() - start;
        if (performance.now() - start > deadlineMs) return deadlineMs;
        if (how === 'scrolling') {
          scroller.scrollTop -= scroller.clientHeight;
          await frame();
        }
      }
    },
    { how, find: findScroller, deadlineMs },
  );
}

/** Puts the chat back at its end and waits for two frames. */
async function chatToEnd(page: Page): Promise<void> {
  await page.evaluate(async (find) => {
    const scroller = (new Function(`return ${find}`)() as (which: string) => Element | null)('chat');
    if (scroller) scroller.scrollTop = scroller.scrollHeight;
    for (let k = 0; k < 2; k++) await new Promise((resolve) => requestAnimationFrame(resolve));
  }, findScroller);
}

/** A page with two plain lists of as many rows as the project's chat and timeline, every row in the document, laid out alike. */
function plainListPage(rows: { chat: number; timeline: number }, chatHeight: number): string {
  const text = 'A fox on a red bicycle at dawn, in warm light, seen from the side of the road. ';
  // As tall as the workspace's chat when it is known, so reaching the top covers the same distance: rows of a turn's shape (short, tall, tall, short).
  const mean = chatHeight > 0 ? Math.max(24, chatHeight / Math.max(rows.chat, 1) - 18) : 0;
  const shape = [0.3, 1.6, 1.6, 0.5];
  const rowStyle = (k: number) => (mean > 0 ? ` style="min-height:${Math.round(mean * shape[k % 4]!)}px"` : '');
  const chat = Array.from({ length: rows.chat }, (_, k) => `<div class="msg"${rowStyle(k)}><p>${k}: ${text.repeat(1 + (k % 4))}</p></div>`).join('');
  const timeline = Array.from({ length: rows.timeline }, (_, k) => `<div class="tnode"><b>Entry ${k}</b><br><small>Image · 4 s · $0.04</small></div>`).join('');
  return `<!doctype html><html><body style="margin:0;display:flex;height:100vh;font:14px sans-serif">
<main style="flex:1;display:flex;flex-direction:column;min-width:0"><div style="overflow-y:auto;flex:1;padding:16px">${chat}</div></main>
<aside aria-label="Timeline" style="width:320px;display:flex;flex-direction:column"><div style="overflow-y:auto;flex:1">${timeline}</div></aside>
<style>.msg{margin:0 0 18px}.msg p{margin:0;padding:12px;border-radius:12px;background:#eee}.tnode{display:block;padding:10px;border-bottom:1px solid #ddd}</style></body></html>`;
}

/** Scrolling the plain lists the same way as the workspace's: the reference the windowed lists are held to. */
async function measurePlain(browser: Browser, rows: { chat: number; timeline: number }, chatHeight: number) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  try {
    await context.addInitScript(pageProbes);
    const page = await context.newPage();
    await page.setContent(plainListPage({ chat: Math.max(rows.chat, 1), timeline: Math.max(rows.timeline, 1) }, chatHeight));
    // The chat stands at its end, as the workspace's does.
    await chatToEnd(page);
    let since = await pageNow(page);
    await startProbe(page);
    const plainChatStep = await scrollSteps(page, 'chat', SCROLL_STEPS);
    const longestPlainChatScroll = await stopProbe(page, since);
    since = await pageNow(page);
    await startProbe(page);
    const plainTimelineStep = await scrollSteps(page, 'timeline', SCROLL_STEPS);
    const longestPlainTimelineScroll = await stopProbe(page, since);
    since = await pageNow(page);
    await startProbe(page);
    await steadyScroll(page, 'chat');
    const longestPlainChatSteady = await stopProbe(page, since);
    since = await pageNow(page);
    await startProbe(page);
    await steadyScroll(page, 'timeline');
    const longestPlainTimelineSteady = await stopProbe(page, since);
    await chatToEnd(page);
    const plainFirstByHome = await reachFirst(page, 'home');
    await chatToEnd(page);
    const plainFirstByScrolling = await reachFirst(page, 'scrolling');
    return {
      plainChatStep,
      plainTimelineStep,
      longestPlainChatScroll,
      longestPlainTimelineScroll,
      longestPlainChatSteady,
      longestPlainTimelineSteady,
      plainFirstByHome,
      plainFirstByScrolling,
    };
  } finally {
    await context.close();
  }
}

/** Opens the project in a fresh context: the page once the project is shown (title and the chat's last message). */
async function openProject(browser: Browser, subject: Subject) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  await context.addInitScript(pageProbes);
  const page = await context.newPage();
  await page.goto(subject.server.url, { waitUntil: 'commit' });
  const { name, lastText } = subject.project;
  const shownHandle = await page.waitForFunction(
    ({ name, lastText }) => {
      const title = document.querySelector('main h1');
      if (title?.textContent !== name) return false;
      const main = document.querySelector('main')!;
      if (lastText === '') return main.querySelector('.empty-state') !== null ? performance.now() : false;
      const rows = main.querySelectorAll('.msg');
      return rows.length > 0 && rows[rows.length - 1]!.textContent?.includes(lastText) ? performance.now() : false;
    },
    { name, lastText },
    { polling: 50, timeout: 0 },
  );
  const shown = (await shownHandle.jsonValue()) as number;
  return { context, page, shown };
}

/** Waits until no task of 50 ms or more ran for QUIET_MS: the end of the last one (negative: the deadline passed). */
async function quietAfter(page: Page, shown: number): Promise<number> {
  const quietHandle = await page.waitForFunction(
    ({ shown, quiet, deadline }) => {
      const tasks = window.__scale.longTasks;
      const lastEnd = tasks.length > 0 ? Math.max(...tasks.map((task) => task.end)) : 0;
      const since = Math.max(shown, lastEnd);
      const now = performance.now();
      if (now - shown >= deadline) return -now;
      return now - since >= quiet ? since : false;
    },
    { shown, quiet: QUIET_MS, deadline: QUIET_DEADLINE_MS },
    { polling: 100, timeout: 0 },
  );
  return (await quietHandle.jsonValue()) as number;
}

/**
 * Reaching the chat's first message from a fresh opening, once it is quiet: by Home in one
 * opening, by scrolling in another (each starts with only the newest messages read). Also the
 * chat's whole height once every message is read, for the plain list to match.
 */
async function measureReach(browser: Browser, subject: Subject) {
  const reach = async (how: 'home' | 'scrolling') => {
    const { context, page, shown } = await openProject(browser, subject);
    try {
      await quietAfter(page, shown);
      const time = subject.rows.chat > 0 ? await reachFirst(page, how) : 0;
      const height = await page.evaluate(() => (document.querySelector('.msg-window') as HTMLElement | null)?.offsetHeight ?? 0);
      return { time, height };
    } finally {
      await context.close();
    }
  };
  const home = await reach('home');
  const scrolling = await reach('scrolling');
  return { firstByHome: home.time, firstByScrolling: scrolling.time, chatHeight: Math.max(home.height, scrolling.height) };
}

async function measure(browser: Browser, subject: Subject): Promise<Sample> {
  const { context, page, shown } = await openProject(browser, subject);
  try {
    // Interactive: the end of the last long task before a quiet stretch. A page that is never
    // quiet for that long within QUIET_DEADLINE_MS counts as interactive at that deadline.
    const quietAt = await quietAfter(page, shown);
    const tti = Math.abs(quietAt);
    if (quietAt < 0) console.log(`${subject.project.name}: no quiet ${QUIET_MS} ms within ${QUIET_DEADLINE_MS / 1000} s of showing; counted at the deadline`);
    const longestLoad = await page.evaluate(() => Math.max(0, ...window.__scale.longTasks.map((task) => task.end - task.start)));

    const cdp = await context.newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number };
    const elements = await page.evaluate(() => document.getElementsByTagName('*').length);

    // Typing: one key at a time, the next once the previous one's frame is drawn.
    // Focused from the page (no actionability wait with its own deadline: a large project may hold the page for long).
    const focused = await page.evaluate(() => {
      document.getElementById('composer-input')?.focus();
      return document.activeElement?.id === 'composer-input';
    });
    if (!focused) throw new Error('the composer (#composer-input) could not be focused');
    let since = await pageNow(page);
    if (TRACE) {
      mkdirSync(ARTIFACTS, { recursive: true });
      await browser.startTracing(page, {
        path: join(ARTIFACTS, `workspace_scale_trace_${subject.project.name.replace(/\W+/g, '_')}.json`),
        categories: [
          'devtools.timeline',
          'disabled-by-default-devtools.timeline',
          'disabled-by-default-devtools.timeline.invalidationTracking',
          'blink',
          'cc',
          'benchmark',
        ],
      });
    }
    await startProbe(page);
    for (let k = 0; k < KEYS; k++) {
      await page.keyboard.press(TEXT[k % TEXT.length]!);
      await page.evaluate(
        (count) =>
          new Promise<void>((resolve) => {
            const scale = window.__scale;
            if (scale.keyTimes.length >= count) resolve();
            else scale.keyWaiters.push({ count, resolve });
          }),
        k + 1,
      );
    }
    const longestTyping = await stopProbe(page, since);
    if (TRACE) await browser.stopTracing();
    const keyTimes = await page.evaluate(() => [...window.__scale.keyTimes].sort((a, b) => a - b));
    const keyMs = keyTimes[Math.floor(keyTimes.length / 2)] ?? 0;

    const profiler = PROFILE ? await page.context().newCDPSession(page) : null;
    if (profiler) {
      mkdirSync(ARTIFACTS, { recursive: true });
      await browser.startTracing(page, {
        path: join(ARTIFACTS, `workspace_scale_scroll_${subject.project.name.replace(/\W+/g, '_')}.json`),
        categories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'blink', 'v8'],
      });
      await profiler.send('Profiler.enable');
      await profiler.send('Profiler.setSamplingInterval', { interval: 200 });
      await profiler.send('Profiler.start');
    }
    since = await pageNow(page);
    await startProbe(page);
    const chatStep = await scrollSteps(page, 'chat', SCROLL_STEPS);
    const longestChatScroll = await stopProbe(page, since);
    since = await pageNow(page);
    await startProbe(page);
    const timelineStep = await scrollSteps(page, 'timeline', SCROLL_STEPS);
    const longestTimelineScroll = await stopProbe(page, since);
    since = await pageNow(page);
    await startProbe(page);
    await steadyScroll(page, 'chat');
    const longestChatSteady = await stopProbe(page, since);
    since = await pageNow(page);
    await startProbe(page);
    await steadyScroll(page, 'timeline');
    const longestTimelineSteady = await stopProbe(page, since);
    if (profiler) {
      const { profile } = await profiler.send('Profiler.stop');
      await browser.stopTracing();
      mkdirSync(ARTIFACTS, { recursive: true });
      writeFileSync(join(ARTIFACTS, `workspace_scale_scroll_${subject.project.name.replace(/\W+/g, '_')}.cpuprofile`), JSON.stringify(profile));
      await profiler.detach();
    }
    await context.close();
    const { chatHeight, ...reached } = await measureReach(browser, subject);
    const plain = await measurePlain(browser, subject.rows, chatHeight);

    return {
      ...plain,
      ...reached,
      longestChatSteady,
      longestTimelineSteady,
      tti,
      shown,
      elements,
      heapMb: heap.usedSize / 1e6,
      keyMs,
      longestLoad,
      longestTyping,
      longestChatScroll,
      longestTimelineScroll,
      chatStep,
      timelineStep,
    };
  } finally {
    await context.close();
  }
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor((values.length - 1) / 2)]!;
const label = (size: ProjectSize) =>
  size.nodes === 0 && size.messages === 0 ? 'empty' : `${size.nodes.toLocaleString('en')} × ${size.messages.toLocaleString('en')}`;

const COLUMNS: { metric: Metric; title: string; unit: 'ms' | 's' | 'n' | 'MB' }[] = [
  { metric: 'keyMs', title: 'typing per key', unit: 'ms' },
  { metric: 'tti', title: 'time to interactive', unit: 's' },
  { metric: 'shown', title: 'project shown', unit: 's' },
  { metric: 'elements', title: 'DOM elements', unit: 'n' },
  { metric: 'heapMb', title: 'JS heap', unit: 'MB' },
  { metric: 'longestLoad', title: 'longest task, opening', unit: 'ms' },
  { metric: 'longestTyping', title: 'longest task, typing', unit: 'ms' },
  { metric: 'longestChatScroll', title: 'longest task, chat scroll', unit: 'ms' },
  { metric: 'longestTimelineScroll', title: 'longest task, timeline scroll', unit: 'ms' },
  { metric: 'chatStep', title: 'chat scroll step', unit: 'ms' },
  { metric: 'timelineStep', title: 'timeline scroll step', unit: 'ms' },
  { metric: 'plainChatStep', title: 'plain list: chat scroll step', unit: 'ms' },
  { metric: 'plainTimelineStep', title: 'plain list: timeline scroll step', unit: 'ms' },
  { metric: 'longestPlainChatScroll', title: 'plain list: longest task, chat scroll', unit: 'ms' },
  { metric: 'longestPlainTimelineScroll', title: 'plain list: longest task, timeline scroll', unit: 'ms' },
  { metric: 'longestChatSteady', title: 'longest task, chat steady scroll', unit: 'ms' },
  { metric: 'longestTimelineSteady', title: 'longest task, timeline steady scroll', unit: 'ms' },
  { metric: 'longestPlainChatSteady', title: 'plain list: longest task, chat steady scroll', unit: 'ms' },
  { metric: 'longestPlainTimelineSteady', title: 'plain list: longest task, timeline steady scroll', unit: 'ms' },
  { metric: 'firstByHome', title: 'first message by Home', unit: 's' },
  { metric: 'plainFirstByHome', title: 'plain list: first message by Home', unit: 's' },
  { metric: 'firstByScrolling', title: 'first message by scrolling', unit: 's' },
  { metric: 'plainFirstByScrolling', title: 'plain list: first message by scrolling', unit: 's' },
];

/** Scrolling figures of the workspace as a ratio to the plain list of the same rows, measured in the same run. */
const PLAIN_RATIOS: { metric: Metric; plain: Metric; title: string }[] = [
  { metric: 'chatStep', plain: 'plainChatStep', title: 'chat scroll step ÷ plain list' },
  { metric: 'timelineStep', plain: 'plainTimelineStep', title: 'timeline scroll step ÷ plain list' },
  { metric: 'longestChatScroll', plain: 'longestPlainChatScroll', title: 'longest task, chat scroll ÷ plain list' },
  { metric: 'longestTimelineScroll', plain: 'longestPlainTimelineScroll', title: 'longest task, timeline scroll ÷ plain list' },
  { metric: 'firstByHome', plain: 'plainFirstByHome', title: 'first message by Home ÷ plain list' },
  { metric: 'firstByScrolling', plain: 'plainFirstByScrolling', title: 'first message by scrolling ÷ plain list' },
];

function format(value: number, unit: 'ms' | 's' | 'n' | 'MB'): string {
  if (unit === 's') return `${(value / 1000).toFixed(2)} s`;
  if (unit === 'ms') return `${Math.round(value)} ms`;
  if (unit === 'MB') return `${value.toFixed(1)} MB`;
  return Math.round(value).toLocaleString('en');
}

function report(subjects: Subject[], samples: Map<Subject, Sample[]>): string {
  const base = samples.get(subjects[0]!)!;
  const lines = [`| metric | ${subjects.map((s) => label(s.size)).join(' | ')} |`, `|---|${subjects.map(() => '---|').join('')}`];
  for (const { metric, title, unit } of COLUMNS) {
    const baseMedian = median(base.map((sample) => sample[metric]));
    const cells = subjects.map((subject) => {
      const values = samples.get(subject)!.map((sample) => sample[metric]);
      const mid = median(values);
      const ratio = baseMedian > 0 ? ` (${(mid / baseMedian).toFixed(1)}×)` : '';
      return `${format(mid, unit)}${ratio}, min ${format(Math.min(...values), unit)}`;
    });
    lines.push(`| ${title} | ${cells.join(' | ')} |`);
  }
  for (const { metric, plain, title } of PLAIN_RATIOS) {
    const cells = subjects.map((subject) => {
      const ratios = samples.get(subject)!.map((sample) => (sample[plain] > 0 ? sample[metric] / sample[plain] : 0));
      return `${median(ratios).toFixed(1)}×, min ${Math.min(...ratios).toFixed(1)}×`;
    });
    lines.push(`| ${title} | ${cells.join(' | ')} |`);
  }
  return lines.join('\n');
}

test(
  'the workspace against the size of the open project',
  async () => {
    const subjects: Subject[] = [];
    const servers: TalvoServer[] = [];
    const browser = await launchBrowser();
    try {
      for (const size of SIZES) {
        const started = performance.now();
        const server = await startTalvo({ 'config.json': JSON.stringify({ api_url: '/' }) });
        servers.push(server);
        // A preview account whose onboarding is done: the workspace is the first screen.
        await server.call('auth_send_code', { email: 'ada@example.com' });
        await server.call('auth_verify_code', { email: 'ada@example.com', code: '482913' });
        await server.call('onboarding_complete', { interests: [] });
        const project = await seedProject(server, size);
        const outline = await server.call<{ messages: number; timelineEntries: number }>('project_outline', { projectId: project.id });
        subjects.push({ size, server, project, rows: { chat: outline.messages, timeline: outline.timelineEntries } });
        console.log(`seeded ${label(size)} in ${((performance.now() - started) / 1000).toFixed(1)} s`);
      }
      const samples = new Map<Subject, Sample[]>(subjects.map((subject) => [subject, []]));
      for (let run = 0; run < RUNS; run++) {
        // Interleaved, and each run starts at another project, so load on the machine spreads over all of them.
        for (let k = 0; k < subjects.length; k++) {
          const subject = subjects[(k + run) % subjects.length]!;
          const sample = await measure(browser, subject);
          samples.get(subject)!.push(sample);
          console.log(
            `run ${run + 1} ${label(subject.size)}: ${JSON.stringify(sample, (_, v: unknown) => (typeof v === 'number' ? Math.round(v * 10) / 10 : v))}`,
          );
        }
      }
      const table = report(subjects, samples);
      console.log(
        `\nmedian of ${RUNS} (ratio to the empty project), min; load average ${(await import('node:os'))
          .loadavg()
          .map((n) => n.toFixed(1))
          .join(' ')}\n${table}`,
      );
      mkdirSync(ARTIFACTS, { recursive: true });
      writeFileSync(
        join(ARTIFACTS, 'workspace_scale.json'),
        JSON.stringify(
          subjects.map((subject) => ({ size: subject.size, samples: samples.get(subject) })),
          null,
          2,
        ),
      );
      writeFileSync(join(ARTIFACTS, 'workspace_scale.md'), `${table}\n`);
    } finally {
      await browser.close();
      for (const server of servers) await server.stop();
    }
  },
  4 * 3600_000,
);
