// The page's stylesheet in a real browser: tokens, narrow layout, drawers and the shared
// building blocks, on markup laid into the served page beside the app's own root.
import { expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { useTalvoSession } from './session';
import { stillShot } from './start-support';

const session = useTalvoSession();

const FRAME = `
<div class="app" id="frame">
  <aside class="rail"><div class="topbar">Projects</div></aside>
  <section class="main">
    <header class="topbar"><button class="btn icon ghost narrow-only" id="open-rail">≡</button><span>Spring launch</span></header>
    <div class="messages"><p>Hello</p></div>
  </section>
  <aside class="timeline"><div class="timeline-head">Versions</div></aside>
  <button class="drawer-scrim" aria-label="Close"></button>
</div>
<div class="modal-backdrop" id="dialog"><div class="modal" role="dialog" aria-label="Providers"><div class="modal-head"><h2>Providers</h2></div></div></div>`;

const GALLERY = `
<div style="display:flex;flex-direction:column;gap:18px;padding:28px;min-height:100vh;background:var(--bg)">
  <h1>Building blocks</h1>
  <div class="row">
    <button class="btn primary">Run plan</button><button class="btn">Adjust</button>
    <button class="btn ghost">Cancel</button><button class="btn link">Learn more</button>
    <button class="btn danger-text">Delete</button><button class="btn primary" disabled>Disabled</button>
    <button class="btn small">Small</button><button class="btn big primary">Continue</button>
  </div>
  <div class="row">
    <span class="pill">12 steps</span><span class="pill quiet">Draft</span><span class="pill accent">Included</span>
    <span class="pill warn">Stale</span><span class="ok-pill">Connected</span>
    <span class="status-dot on"></span><span class="status-dot"></span>
    <span class="logo-mark">T</span>
  </div>
  <div class="row" style="max-width:640px">
    <div class="input-wrap" style="flex:1"><span>⌕</span><input placeholder="Search models"></div>
    <button class="switch on" aria-checked="true"></button><button class="switch" aria-checked="false"></button>
  </div>
  <div class="segmented" style="max-width:320px"><button class="seg">Light</button><button class="seg on">Dark</button><button class="seg">System</button></div>
  <div style="max-width:640px"><label class="field-label">Prompt</label><textarea rows="2">A product shot on a white plinth</textarea></div>
  <div class="note" style="max-width:640px">Prices are estimates and include the provider's fees.</div>
  <div style="width:220px;padding:6px;border:1px solid var(--border);border-radius:var(--radius);background:var(--surface);box-shadow:var(--shadow)">
    <button class="menu-item">Appearance</button><button class="menu-item">Help</button>
    <div class="menu-sep"></div><button class="menu-item danger">Sign out</button>
  </div>
  <div class="row"><span class="thumb-sq" style="width:44px;height:44px">▦</span><span class="thumb-sq kind-audio" style="width:44px;height:44px">♪</span><span class="thumb-sq kind-3d" style="width:44px;height:44px">◆</span><span class="thumb-sq empty" style="width:44px;height:44px"></span></div>
</div>`;

async function openWith(markup: string, width = 1100): Promise<Page> {
  const page = await session.browser.newPage({ viewport: { width, height: 720 } });
  await page.goto(session.server.url);
  await page.locator('.splash, [data-screen]').first().waitFor();
  await page.evaluate((html) => {
    document.getElementById('root')!.style.display = 'none';
    document.body.insertAdjacentHTML('beforeend', html);
  }, markup);
  return page;
}

const box = (page: Page, selector: string) =>
  page.evaluate((s) => {
    const el = document.querySelector(s)!;
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    return { left: r.left, right: r.right, width: r.width, position: style.position, visibility: style.visibility, display: style.display, z: style.zIndex };
  }, selector);

test('switching the root to dark changes every token at once, and back', async () => {
  const page = await openWith('');
  const tokens = () =>
    page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      return ['--bg', '--surface', '--text', '--accent', '--accent-ink', '--shadow', '--focus'].map((t) => style.getPropertyValue(t).trim());
    });
  const light = await tokens();
  expect(light.slice(0, 5)).toEqual(['#f6f6f7', '#fff', '#16161a', '#ff6a1a', '#fff']);
  await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'dark'));
  const dark = await tokens();
  expect(dark.slice(0, 6)).toEqual(['#0d0d0f', '#141416', '#ededf0', '#ff7a2f', '#141416', 'none']);
  expect(dark.every((value, i) => value !== light[i])).toBe(true);
  expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe('dark');
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
  expect(await tokens()).toEqual(light);
  await page.close();
});

test('at 861 px the side columns show; at 860 px they become drawers above dialogs', async () => {
  const page = await openWith(FRAME, 861);
  await page.evaluate(() => document.getElementById('dialog')!.remove());
  expect(await box(page, '.rail')).toMatchObject({ left: 0, width: 232, position: 'static' });
  expect(await box(page, '.timeline')).toMatchObject({ right: 861, width: 296 });
  expect((await box(page, '#open-rail')).display).toBe('none');
  await page.close();

  const narrow = await openWith(FRAME, 860);
  expect(await box(narrow, '.rail')).toMatchObject({ position: 'fixed', visibility: 'hidden' });
  expect((await box(narrow, '.timeline')).left).toBeGreaterThanOrEqual(860);
  expect((await box(narrow, '#open-rail')).display).not.toBe('none');
  expect((await box(narrow, '.drawer-scrim')).display).toBe('none');

  await narrow.evaluate(() => document.getElementById('frame')!.setAttribute('data-drawer', 'timeline'));
  await expect.poll(async () => (await box(narrow, '.timeline')).right).toBe(860);
  const timeline = await box(narrow, '.timeline');
  expect(timeline).toMatchObject({ visibility: 'visible', width: 320, z: '50' });
  expect(await box(narrow, '.drawer-scrim')).toMatchObject({ display: 'block', z: '45' });
  expect((await box(narrow, '.modal-backdrop')).z).toBe('10');
  expect((await box(narrow, '.rail')).visibility).toBe('hidden');
  // The drawer, not the dialog, takes a press at its middle.
  const onTop = await narrow.evaluate(() => document.elementFromPoint(860 - 100, 360)?.closest('.timeline, .modal-backdrop')?.className);
  expect(onTop).toBe('timeline');
  await narrow.close();
});

test('the building blocks in both appearances', async () => {
  for (const scheme of ['light', 'dark'] as const) {
    const page = await openWith(GALLERY);
    await page.evaluate((s) => document.documentElement.setAttribute('data-theme', s), scheme);
    await stillShot(page, `stylesheet-blocks-${scheme}`);
    const primary = await page.evaluate(() => getComputedStyle(document.querySelector('.btn.primary')!).backgroundColor);
    expect(primary).toBe(scheme === 'light' ? 'rgb(255, 106, 26)' : 'rgb(255, 122, 47)');
    await page.close();
  }
});
