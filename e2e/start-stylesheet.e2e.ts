// The page's stylesheet in a real browser: tokens, narrow layout, drawers and the shared
// building blocks, on markup laid into the served page beside the app's own root.
import { afterAll, expect, test } from 'vitest';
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
  // The stylesheet as it stands for a user who has not asked for less motion.
  const page = await session.browser.newPage({ viewport: { width, height: 720 }, reducedMotion: 'no-preference' });
  await page.goto(session.server.url);
  await page.locator('.splash, [data-screen]').first().waitFor();
  await page.evaluate((html) => {
    document.getElementById('root')!.style.display = 'none';
    document.body.insertAdjacentHTML('beforeend', html);
  }, markup);
  return page;
}

// The table rows below only read the page, so rows of one markup at one width share a page: a
// page of its own per row loaded the whole app about a hundred and fifty times. A shared page
// stays open, and its endless animations are held still: running, every open page drew a frame
// for each of them, blurred again under its dialogs, and the compositor all pages share fell to a
// few frames a second, too slow for a press in another page to take hold.
const sharedPages = new Map<string, Promise<Page>>();
async function stillPage(markup: string, width: number): Promise<Page> {
  const page = await openWith(markup, width);
  await page.evaluate(() =>
    document
      .getAnimations()
      .filter((animation) => animation.effect?.getTiming().iterations === Infinity)
      .forEach((animation) => animation.pause()),
  );
  return page;
}
function sharedPage(markup: string, width = 1100): Promise<Page> {
  const key = `${width} ${markup}`;
  let page = sharedPages.get(key);
  if (!page) {
    page = stillPage(markup, width);
    page.catch(() => sharedPages.delete(key));
    sharedPages.set(key, page);
  }
  return page;
}
afterAll(async () => {
  await Promise.allSettled([...sharedPages.values()].map(async (page) => (await page).close()));
});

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
      return ['--bg', '--surface', '--text', '--accent', '--accent-ink', '--shadow', '--focus-color'].map((t) => style.getPropertyValue(t).trim());
    });
  const light = await tokens();
  expect(light.slice(0, 5)).toEqual(['#f6f6f7', '#fff', '#16161a', '#ff6a1a', '#282828']);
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

// One of each element whose size or motion is set by the stylesheet, or changes with the window's width.
const CARD =
  '<article class="card"><div class="hero"></div><div class="card-body">Flux 1.1<p class="desc">A fast text-to-image model with strong prompt following, sharp type and faithful colours.</p></div></article>';
const SLOTS = Array.from(
  { length: 12 },
  (_, i) => `<span class="brand-slot${i === 3 ? ' on' : ''}"><span class="brand" style="width:14px;height:14px"></span></span>`,
).join('');
const SIZED = `
<div class="app"><aside class="rail"><nav class="projects"><button class="project-row">Spring launch</button></nav>
  <div class="rail-foot"><button class="providers-btn"><span class="brand-stack">${SLOTS}</span><span class="providers-label">12 connected</span><svg class="muted-icon" width="14" height="14"></svg></button>
    <button class="menu-item">Appearance</button></div></aside>
<section class="main">
  <header class="topbar"><span class="pill quiet brain-pill">Included agent</span><span class="pill quiet keys-pill">your keys, your bill</span>
    <button class="btn primary small connect-btn"><svg width="14" height="14"></svg>Connect a provider to run models</button></header>
  <div class="messages" style="width:600px"><div class="msg user"><div class="bubble">A poster for the spring launch, warm colours and a lot of room for the title</div></div>
    <div class="live"><div class="live-head"><span class="live-dots"><i></i><i></i><i></i></span><span class="live-label">Thinking</span></div></div>
    <div class="ask"><div class="ask-grid"><button class="ask-tile">1</button><button class="ask-tile">2</button><button class="ask-tile">3</button></div>
      <form class="ask-text"><textarea rows="1"></textarea></form></div>
    <div class="field-slider"><span class="slider-word">Calm</span><input type="range"><span class="slider-word">Wild</span><span class="slider-value">0.5</span></div>
    <div class="combo"><ul class="combo-list"><li>16:9</li></ul></div>
    <div class="row"><button class="btn">Adjust</button><button class="btn small">Small</button><button class="btn big">Continue</button>
      <button class="btn icon">×</button><button class="btn small icon">×</button><span class="pill">12 steps</span></div>
    <div class="shelf"><div class="cards" role="list">${CARD.repeat(6)}</div></div>
    <div class="viewer"><img class="viewer-media" alt=""><video class="viewer-media tall"></video></div>
    <div class="job-result"><div class="viewer"><img class="viewer-media" alt=""><video class="viewer-media tall"></video></div></div>
    <div class="viewer"><div class="viewer-3d loading"></div></div>
    <div class="viewer text-card"><pre>Once upon a time</pre></div>
    <div class="pgrid-tiles">${'<button class="ptile"><span class="ptile-logo"></span><span class="ptile-status small">Connect</span></button>'.repeat(4)}</div>
    <div class="params"><div class="section-label">Inputs</div><button class="switch on"><span></span></button><span class="error-text small row">Needs Prompt</span></div>
    <div class="autorun"><div class="autorun-pop">Auto-run</div></div>
  </div>
  <div class="composer"><div class="composer-box"><textarea rows="1"></textarea>
    <div class="composer-actions"><div class="autorun"><button class="autorun-btn"><span class="autorun-long">Plans wait for your click</span><span class="autorun-short">Plans wait</span></button></div>
      <span class="hint"><span class="allowance">3 left today</span></span><button class="btn icon round stop-btn">■</button></div></div></div>
</section>
<aside class="timeline"><div class="timeline-head">Versions<span class="muted small">3 artifacts · $0.12</span></div>
  <div class="tlist"><div class="tnode running"><div class="tnode-text"><span class="tnode-source">fal-ai/flux/dev</span><span class="tnode-status">running</span></div></div>
    <div class="tnode"><div class="tnode-text"><span class="tnode-status">Image · 1.5 s · $0.04</span></div></div></div></aside></div>
<div class="plan"><span class="step-price">$0.04</span><span class="scene-price">12 credits</span><span class="job-text">Running step 1 of 2</span><span class="job-cost">~$0.12</span>
  <span class="version-label">Version 2 of 3</span><button class="btn primary run-plan">Run plan · ~$0.12</button></div>
<p class="pcredits-line"><strong>1,250</strong> Talvo credits</p><span class="pusage-left"><strong>12.5k</strong> of 100k credits left</span>
<label class="autorun-budget"><input value="2.50"></label>
<div class="viewer audio-card"><span class="audio-glyph"><svg width="20" height="20"></svg></span></div>
<span class="preview-badge">Preview</span><p class="preview-hint">Preview mode: any 6 digits will sign you in.</p>
<span class="avatar" data-initials="GH"></span><div class="brand-panel"></div><span class="tile-cap">Edit</span>
<div class="brain-pop">Thinking model</div>
<div class="update-pill">Talvo 2.1 is ready</div>
${['', 'templates-modal', 'help-modal', 'invite-modal', 'tutorial-modal'].map((kind) => `<div class="modal-backdrop"><div class="modal ${kind}" role="dialog">Dialog</div></div>`).join('')}`;

test.each([
  // [window width, element, pseudo-element, property, value]
  [1280, '.bubble', '', 'max-width', '72%'],
  [1280, '.bubble', '', 'border-radius', '18px 18px 6px'],
  [860, '.bubble', '', 'max-width', '88%'],
  [861, '.topbar .keys-pill', '', 'display', 'flex'],
  [860, '.topbar .keys-pill', '', 'display', 'none'],
  [861, '.topbar .brain-pill', '', 'display', 'flex'],
  [860, '.topbar .brain-pill', '', 'display', 'none'],
  [860, '.connect-btn', '', 'font-size', '0px'],
  [1280, '.topbar', '', 'height', '52px'],
  [1280, '.timeline-head', '', 'height', '52px'],
  [1280, '.composer', '', 'max-width', '860px'],
  [1280, '.messages', '', 'row-gap', '18px'],
  [861, '.composer-box textarea', '', 'font-size', '14px'],
  [860, '.composer-box textarea', '', 'font-size', '16px'],
  [1280, '.composer-box textarea', '', 'max-height', '180px'],
  [860, '.ask-text textarea', '', 'font-size', '16px'],
  [860, '.ask-grid', '', 'columns', '2'],
  [1280, '.row .btn', '', 'size', '* x 32'],
  [1280, '.row .btn.small', '', 'size', '* x 28'],
  [1280, '.row .btn.big', '', 'size', '* x 42'],
  [1280, '.row .btn.icon', '', 'size', '32 x 32'],
  [1280, '.row .btn.small.icon', '', 'size', '28 x 28'],
  [1280, '.row .pill', '', 'size', '* x 20'],
  [1280, '.row .pill', '', 'font-size', '11px'],
  [1280, '.row .pill', '', 'border-radius', '999px'],
  [1280, '.menu-item', '', 'size', '* x 34'],
  [1280, '.project-row', '', 'size', '* x 34'],
  [1280, '.modal', '', 'width', '600px'],
  [1280, '.modal.templates-modal', '', 'width', '560px'],
  [1280, '.modal.help-modal', '', 'width', '560px'],
  [1280, '.modal.invite-modal', '', 'width', '520px'],
  [1280, '.modal.tutorial-modal', '', 'width', '760px'],
  [861, '.modal', '', 'padding', '20px'],
  [861, '.modal', '', 'max-height', '680px'],
  [860, '.modal', '', 'padding', '16px'],
  [860, '.modal', '', 'max-height', '700px'],
  [700, '.modal.tutorial-modal', '', 'width', '680px'],
  [861, '.shelf .cards', '', 'grid-auto-columns', 'minmax(176px, 1fr)'],
  [861, '.shelf .card', '', 'size', '176 x *'],
  [860, '.shelf .cards', '', 'grid-auto-columns', 'minmax(168px, 62%)'],
  [860, '.shelf .card', '', 'size', '168 x *'],
  [1280, '.hero', '', 'size', '* x 84'],
  // The picture runs to the card's border on both sides of the breakpoint.
  [861, '.shelf .card', '', 'padding', '0px'],
  [861, '.shelf .card .hero', '', 'size', '174 x 84'],
  [860, '.shelf .card .hero', '', 'size', '166 x 84'],
  [1280, '.desc', '', '-webkit-line-clamp', '2'],
  [1280, '.shelf .cards', '::-webkit-scrollbar', 'rule height', '8px'],
  [1280, ':root', '::-webkit-scrollbar', 'rule width', '10px'],
  [861, '.viewer .viewer-media', '', 'max-height', '460px'],
  [860, '.viewer .viewer-media', '', 'max-height', '360px'],
  [861, '.viewer video.tall', '', 'height', '460px'],
  [861, '.job-result .viewer-media', '', 'max-height', '540px'],
  [860, '.job-result .viewer-media', '', 'max-height', '420px'],
  [860, '.job-result video.tall', '', 'height', '420px'],
  [1280, '.viewer-3d', '', 'height', '380px'],
  [1280, '.viewer-3d.loading', '', 'animation', 'pulse 1.2s'],
  [1280, '.text-card pre', '', 'max-height', '340px'],
  [1280, '.pgrid-tiles', '', 'columns', '4'],
  [481, '.ptile-logo', '', 'size', '44 x 44'],
  [480, '.ptile-logo', '', 'size', '36 x 36'],
  [1280, '.autorun-pop', '', 'width', '300px'],
  [701, '.brain-pop', '', 'width', '300px'],
  [1280, '.combo-list', '', 'max-height', '240px'],
  [701, '.brain-pop', '', 'position', 'static'],
  [700, '.brain-pop', '', 'sheet', 'top 56 left 12 right 12'],
  [700, '.brain-pop', '', 'position', 'fixed'],
  [561, '.field-slider', '', 'flex-wrap', 'nowrap'],
  [560, '.field-slider', '', 'flex-wrap', 'wrap'],
  [560, '.field-slider', '', 'rows', 'slider value / words'],
  [481, '.update-pill', '', 'max-width', '420px'],
  [480, '.update-pill', '', 'sides', 'left 16 right 16'],
  [481, '.autorun-short', '', 'display', 'block'],
  [480, '.autorun-short', '', 'display', 'none'],
  [1280, '.live-dots i', '', 'animation', 'dot 1.1s'],
  [1280, '.live-label', '::after', 'animation', 'shimmer 2.2s'],
  [1280, '.combo-list', '', 'z-index', '20'],
  // The providers button: one 36 px row in the 232 px rail and in the drawer, the twelve 22 px
  // slots overlapping and closing up so that the count shows whole, any longer label cut.
  [1280, '.providers-btn', '', 'size', '* x 36'],
  [1280, '.providers-btn', '', 'one row', 'yes'],
  [860, '.providers-btn', '', 'size', '* x 36'],
  [860, '.providers-btn', '', 'one row', 'yes'],
  [1280, '.brand-stack', '', 'overlap', '12 slots over 22 x 22'],
  [1280, '.providers-label', '', 'text-overflow', 'ellipsis'],
  [1280, '.providers-label', '', 'cut', 'no'],
  [1280, '.brand-slot:not(.on) > .brand', '', 'opacity', '0.4'],
  [1280, '.brand-slot.on > .brand', '', 'opacity', '1'],
  [1280, '.brand-slot.on', '::after', 'width', '8px'],
  [1280, '.brand-slot.on', '::after', 'background-color', 'rgb(19, 122, 69)'],
  // Component rules that the base rules, loaded last, must not override.
  [1280, '.btn.stop-btn', '', 'color', 'rgb(208, 52, 44)'],
  [1280, '.btn.stop-btn', '', 'border-top-color', 'rgb(208, 52, 44)'],
  [861, '.topbar .keys-pill', '', 'column-gap', '4px'],
  [1280, '.ptile-status', '', 'font-size', '12px'],
  [1280, '.params .switch', '', 'size', '36 x 20'],
  [1280, '.params .switch', '::after', 'width', '16px'],
  [1280, '.params .switch.on', '::after', 'transform', 'matrix(1, 0, 0, 1, 16, 0)'],
  [1280, '.params .switch span', '', 'position', 'static'],
  [1280, '.params .section-label', '', 'font-size', '11px'],
  [1280, '.params .error-text', '', 'color', 'rgb(180, 42, 34)'],
  // Rows whose run goes on are fainter, their grey lines a step darker so that they still read.
  [1280, '.tnode.running', '', 'opacity', '0.85'],
  [1280, '.tnode:not(.running)', '', 'opacity', '1'],
  [1280, '.tnode.running .tnode-status', '', 'color', 'rgb(75, 75, 84)'],
  // Buttons and answer tiles sink a pixel while held down.
  [1280, '.ask-tile', '', 'transition', 'transform 0.05s'],
  [1280, '.ask-tile', '', 'pressed transform', 'matrix(1, 0, 0, 1, 0, 1)'],
  [1280, '.btn.stop-btn', '', 'pressed transform', 'matrix(1, 0, 0, 1, 0, 1)'],
  // Figures of one width for prices, costs and counters.
  ...(
    [
      '.step-price',
      '.scene-price',
      '.job-text',
      '.job-cost',
      '.version-label',
      '.run-plan',
      '.timeline-head .muted',
      '.tnode-status',
      '.row .pill',
      '.hint .allowance',
      '.autorun-btn',
      '.autorun-budget input',
      '.pusage-left',
      '.pcredits-line strong',
    ] as const
  ).map((selector) => [1280, selector, '', 'font-variant-numeric', 'tabular-nums'] as const),
  // Colours of their own, outside the tokens.
  [1280, '.audio-glyph', '', 'background-image', 'linear-gradient(135deg, rgb(124, 92, 255), rgb(236, 72, 153))'],
  [1280, '.audio-glyph', '', 'color', 'rgb(255, 255, 255)'],
  [1280, 'body > .preview-badge', '', 'color', 'rgb(158, 96, 7)'],
  [1280, 'body > .preview-badge', '', 'dark color', 'rgb(250, 204, 21)'],
  [1280, 'body > .preview-badge', '', 'background-color', 'rgba(234, 179, 8, 0.14)'],
  [1280, 'body > .preview-badge', '', 'border-top-color', 'rgba(234, 179, 8, 0.35)'],
  [1280, 'body > .preview-badge', '', 'size', '* x 24'],
  [1280, 'body > .preview-hint', '', 'color', 'rgb(161, 98, 7)'],
  [1280, 'body > .preview-hint', '', 'dark color', 'rgb(250, 204, 21)'],
  [1280, 'body > .preview-hint', '', 'background-color', 'rgba(234, 179, 8, 0.12)'],
  [1280, 'body > .avatar', '', 'background-image', 'linear-gradient(135deg, rgb(255, 143, 69), rgb(238, 78, 11))'],
  [1280, 'body > .brand-panel', '', 'last background layer', 'linear-gradient(145deg, rgb(255, 122, 47), rgb(232, 72, 10))'],
  [1280, 'body > .brand-panel', '', 'dark last background layer', 'linear-gradient(145deg, rgb(255, 122, 47), rgb(242, 95, 20))'],
  // What lies behind a dialog, and behind a sign-in tile's caption, is blurred (the standard
  // property: Chromium reads no other).
  [1280, '.modal-backdrop', '', 'backdrop-filter', 'blur(6px)'],
  [1280, 'body > .tile-cap', '', 'backdrop-filter', 'blur(6px)'],
] as const)('at %i px %s%s has %s %s', async (width, selector, pseudo, property, value) => {
  // A press changes the page, so it gets one of its own.
  const pressed = property.startsWith('pressed ');
  const page = pressed ? await openWith(SIZED, width) : await sharedPage(SIZED, width);
  if (pressed) {
    // Held down with the mouse, the dialogs laid over everything taken away; read once the press has eased in.
    await page.evaluate(() => document.querySelectorAll('.modal-backdrop').forEach((backdrop) => backdrop.remove()));
    await page.locator(selector).first().hover();
    await page.mouse.down();
  }
  const read = () =>
    page.evaluate(
      ([s, p, name]) => {
        if (name.startsWith('rule ')) {
          // Scroll bars are hidden in headless Chromium, so their rule is read from the sheet itself.
          const rules = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]).filter((rule) => rule instanceof CSSStyleRule);
          const selector = s === ':root' ? p : `${s}${p}`;
          const found = rules.filter((rule) => rule.selectorText === selector).map((rule) => rule.style.getPropertyValue(name.slice(5)));
          return found.filter(Boolean).at(-1) ?? 'no rule';
        }
        const el = document.querySelector(s)!;
        const style = getComputedStyle(el, p || null);
        const rect = (e: Element) => e.getBoundingClientRect();
        if (name.startsWith('pressed ')) return style.getPropertyValue(name.slice(8));
        const measure = (name: string): string => {
          switch (name) {
            case 'size': {
              // The laid-out box; a star stands for the side the row leaves to the content.
              const box = rect(el);
              return `${Math.round(box.width)} x ${Math.round(box.height)}`;
            }
            case 'columns':
              return String(style.gridTemplateColumns.split(' ').length);
            case 'one row': {
              // Every child inside the box and centred on one line.
              const outer = rect(el);
              const inner = [...el.children].map(rect);
              const inside = inner.every((r) => r.left >= outer.left && r.right <= outer.right && r.top >= outer.top && r.bottom <= outer.bottom);
              const middles = inner.map((r) => r.top + r.height / 2);
              return inside && Math.max(...middles) - Math.min(...middles) < 2 ? 'yes' : JSON.stringify(inner.map((r) => [r.left, r.top, r.right, r.bottom]));
            }
            case 'overlap': {
              // Each slot starts inside the one before it, none wider or higher than the others.
              const slots = [...el.children].map(rect);
              const overlapping = slots.every((r, i) => i === 0 || (r.left > slots[i - 1]!.left && r.left < slots[i - 1]!.right));
              const sizes = new Set(slots.map((r) => `${Math.round(r.width)} x ${Math.round(r.height)}`));
              return overlapping && sizes.size === 1 ? `${slots.length} slots over ${[...sizes][0]}` : JSON.stringify(slots.map((r) => [r.left, r.right]));
            }
            case 'cut':
              return el.scrollWidth > el.clientWidth ? 'yes' : 'no';
            case 'last background layer': {
              // The layers are split at the commas outside any brackets.
              const layers: string[] = [''];
              let depth = 0;
              for (const char of style.backgroundImage) {
                depth += char === '(' ? 1 : char === ')' ? -1 : 0;
                if (char === ',' && depth === 0) layers.push('');
                else layers[layers.length - 1] += char;
              }
              return layers.at(-1)!.trim();
            }
            case 'animation':
              return `${style.animationName} ${style.animationDuration}`;
            case 'sides':
            case 'sheet': {
              // Where the element sits in the window: its side margins, and for a sheet its top.
              const box = rect(el);
              const sides = `left ${Math.round(box.left)} right ${Math.round(innerWidth - box.right)}`;
              return name === 'sheet' ? `top ${Math.round(box.top)} ${sides}` : sides;
            }
            case 'border-radius': {
              const corners = [style.borderTopLeftRadius, style.borderTopRightRadius, style.borderBottomRightRadius, style.borderBottomLeftRadius];
              return new Set(corners).size === 1 ? corners[0]! : corners.join(' ').replace(/^(\S+) (\S+) (\S+) \2$/, '$1 $2 $3');
            }
            case 'rows': {
              // The slider and its value share the first row; both words sit on the row below.
              const [low, slider, high, shown] = [...el.children].map((child) => rect(child).top);
              const sameRow = (a: number, b: number) => Math.abs(a - b) < 6;
              return sameRow(slider!, shown!) && sameRow(low!, high!) && low! > slider! + 6 ? 'slider value / words' : `${low} ${slider} ${high} ${shown}`;
            }
            default:
              return style.getPropertyValue(name);
          }
        };
        if (!name.startsWith('dark ')) return measure(name);
        // Read in the dark appearance (the computed style follows the root's attribute), then back.
        document.documentElement.setAttribute('data-theme', 'dark');
        const dark = measure(name.slice(5));
        document.documentElement.removeAttribute('data-theme');
        return dark;
      },
      [selector, pseudo, property] as const,
    );
  const expected = new RegExp(`^${value.replace(/[.()%]/g, '\\$&').replaceAll('*', '\\d+')}$`);
  if (pressed) {
    await expect.poll(read).toMatch(expected);
    await page.close();
  } else expect(await read()).toMatch(expected);
});

// A plan card as the views draw it, its job running and its Run plan button shown, at a set width
// of its content box (the box the container query reads), on a wide window.
const planCard = (width: number) => `
<div class="plan" style="box-sizing:content-box;width:${width}px">
  <div class="plan-head"><span class="plan-icon">✦</span><span class="plan-summary">A fox poster and its caption</span><span class="pill quiet">2 steps</span></div>
  <div class="job-head running"><div class="job-line"><span class="job-state"><span class="job-dot"></span></span>
    <span class="job-text">Running step 1 of 2: Poster</span><span class="job-cost">~$0.12</span><button class="btn small job-stop">Stop</button></div>
    <div class="job-bar"><span style="width:50%"></span></div></div>
  <ol class="steps"><li class="step"><div class="step-row"><button class="step-toggle"><span class="step-mark">1</span>
    <span class="step-text"><span class="step-title">Poster</span></span></button>
    <div class="step-side"><span class="step-model"><span class="ellipsis">FLUX dev</span><span class="step-via">via fal</span><span class="step-price">$0.04</span></span></div></div></li></ol>
  <div class="plan-foot"><div class="plan-foot-notes"></div><button class="btn primary run-plan">Run plan · ~$0.12</button></div>
</div>`;

test.each([
  // [the card's width, element, property, value]
  [561, '.step-row', 'flex-wrap', 'nowrap'],
  [560, '.step-row', 'flex-wrap', 'wrap'],
  [561, '.step-via', 'display', 'block'],
  [560, '.step-via', 'display', 'none'],
  [561, '.job-cost', 'line', 'with the job text'],
  [560, '.job-cost', 'line', 'its own, below the job text'],
  [561, '.run-plan', 'size', '* x 32'],
  [560, '.run-plan', 'size', '* x 40'],
  [472, '.run-plan', 'size', '472 x 40'],
] as const)('a plan card %i px wide: %s has %s %s', async (width, selector, property, value) => {
  const page = await sharedPage(planCard(width), 1280);
  const found = await page.evaluate(
    ([s, name]) => {
      const el = document.querySelector(s)!;
      const box = el.getBoundingClientRect();
      if (name === 'size') return `${Math.round(box.width)} x ${Math.round(box.height)}`;
      if (name === 'line') {
        // Lines compared by their middles: the cost is smaller type than the text beside it.
        const text = document.querySelector('.job-text')!.getBoundingClientRect();
        const middle = (r: DOMRect) => r.top + r.height / 2;
        if (Math.abs(middle(box) - middle(text)) < 2) return 'with the job text';
        const alone = [...el.parentElement!.children].every((other) => other === el || other.getBoundingClientRect().bottom <= box.top);
        return alone && box.left <= text.left ? 'its own, below the job text' : JSON.stringify([box, text]);
      }
      return getComputedStyle(el).getPropertyValue(name);
    },
    [selector, property] as const,
  );
  expect(found).toMatch(new RegExp(`^${value.replace(/[.()%]/g, '\\$&').replaceAll('*', '\\d+')}$`));
});

// One of each element that rises into view, and each element whose change is eased.
const MOVING = `
<div class="account-pop">Account</div><div class="autorun-pop">Auto-run</div>
<div class="step-body">Prompt</div><ul class="trace-list"><li>Searched models</li></ul><div class="redo">Redo</div><ol class="scene-steps"><li>Shot</li></ol>
<p class="queued-note">Queued</p><ul class="live-steps"><li>Planning</li></ul><div class="agent-card">Connect a provider</div><div class="ask">Which style?</div>
<div class="update-pill">Talvo 2.1 is ready</div><div class="job-result">Done</div>
<div class="suggestions"><button class="suggestion">Warmer</button><button class="suggestion">Wider</button><button class="suggestion">Add a title</button></div>
<div class="onboard-step">What will you make?</div>
<div class="job-bar"><span style="width:40%"></span></div><span class="step-mark">1</span><span class="scene-mark">1</span>
<div class="otp-box">4</div><div class="tnode"><div class="tnode-actions"><button>Revert</button></div></div>`;

test.each([
  // [element, its animation or transition]
  ['.account-pop', 'rise 0.15s ease-out'],
  ['.autorun-pop', 'rise 0.15s ease-out'],
  ['.step-body', 'rise 0.15s ease-out'],
  ['.trace-list', 'rise 0.15s ease-out'],
  ['.redo', 'rise 0.15s ease-out'],
  ['.scene-steps', 'rise 0.15s ease-out'],
  ['.queued-note', 'rise 0.2s ease-out'],
  ['.live-steps', 'rise 0.2s ease-out'],
  ['.agent-card', 'rise 0.2s ease-out'],
  ['.ask', 'rise 0.2s ease-out'],
  ['.update-pill', 'rise 0.25s ease-out'],
  ['.job-result', 'rise 0.25s ease-out'],
  ['.suggestion:nth-child(1)', 'rise 0.25s ease-out'],
  ['.suggestion:nth-child(2)', 'rise 0.25s ease-out after 0.04s'],
  ['.suggestion:nth-child(3)', 'rise 0.25s ease-out after 0.08s'],
  ['.onboard-step', 'rise 0.35s ease-out'],
  ['.job-bar > span', 'width 0.6s'],
  ['.step-mark', 'background-color 0.2s, color 0.2s'],
  ['.scene-mark', 'background-color 0.2s, color 0.2s'],
  ['.otp-box', 'border-color 0.12s, box-shadow 0.12s, background-color 0.12s'],
  ['.tnode-actions', 'opacity 0.15s'],
] as const)('%s moves by %s', async (selector, motion) => {
  const page = await sharedPage(MOVING);
  const found = await page.evaluate((s) => {
    const style = getComputedStyle(document.querySelector(s)!);
    if (style.animationName !== 'none') {
      const delay = style.animationDelay === '0s' ? '' : ` after ${style.animationDelay}`;
      return `${style.animationName} ${style.animationDuration} ${style.animationTimingFunction}${delay}`;
    }
    const durations = style.transitionDuration.split(', ');
    return style.transitionProperty
      .split(', ')
      .map((property, i) => `${property} ${durations[i]}`)
      .join(', ');
  }, selector);
  expect(found).toBe(motion);
});

test('endless motion, the loading 3D viewer and the voice ring included, rests while the root is marked', async () => {
  const page = await openWith(SIZED.replace('</section>', '<span class="voice-pulse"></span></section>'));
  // The mark is set and read in one step: the app's own watch may change it as the focus moves.
  const states = (paused: boolean) =>
    page.evaluate((on) => {
      const root = document.documentElement;
      if (on) root.setAttribute('data-motion', 'paused');
      else root.removeAttribute('data-motion');
      return ['.viewer-3d.loading', '.voice-pulse', '.live-dots i'].map((s) => getComputedStyle(document.querySelector(s)!).animationPlayState);
    }, paused);
  expect(await states(true)).toEqual(['paused', 'paused', 'paused']);
  expect(await states(false)).toEqual(['running', 'running', 'running']);
  await page.close();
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
