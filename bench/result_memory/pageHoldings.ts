// What the page holds, counted from inside it, the same in Chromium and in the window. Installed
// before the page's own code runs where it can be (Chromium), else at the start of the window's
// test script (the page makes no blob URL or media element before a result exists).
//
// `window.__holdings.counts()` answers the counts; `window.__holdings.play(title)` opens the result
// card of the step titled `title`, starts its player as a person does, plays it for a second
// muted and pauses it.
export const PAGE_HOLDINGS = String.raw`(() => {
  if (window.__holdings) return;
  // Blob URLs the page made and has not revoked, with what each one holds.
  const live = new Map();
  const create = URL.createObjectURL.bind(URL);
  const revoke = URL.revokeObjectURL.bind(URL);
  let created = 0;
  let revoked = 0;
  URL.createObjectURL = (object) => {
    const url = create(object);
    created++;
    live.set(url, { type: (object && object.type) || 'none', bytes: (object && object.size) || 0, at: created });
    return url;
  };
  URL.revokeObjectURL = (url) => {
    if (live.delete(url)) revoked++;
    revoke(url);
  };
  // Media elements and canvases the page made, held weakly: the ones still alive after a
  // collection and not in the document are kept by script.
  const made = { video: [], audio: [], canvas: [], img: [] };
  const createElement = Document.prototype.createElement;
  Document.prototype.createElement = function (name, ...rest) {
    const element = createElement.call(this, name, ...rest);
    const kind = String(name).toLowerCase();
    if (made[kind]) made[kind].push(new WeakRef(element));
    return element;
  };
  // Workers the page started and has not ended, and what was asked of them (the editor's jobs).
  let workers = 0;
  const asked = {};
  const jobs = [];
  const NativeWorker = window.Worker;
  window.Worker = class extends NativeWorker {
    constructor(...args) {
      super(...args);
      workers++;
      this.__live = true;
    }
    postMessage(message, ...rest) {
      const type = message && message.type;
      if (type) asked[type] = (asked[type] ?? 0) + 1;
      if (type === 'EXEC' || type === 'FFPROBE') jobs.push({ type, args: message.data.args });
      return super.postMessage(message, ...rest);
    }
    terminate() {
      if (this.__live) workers--;
      this.__live = false;
      super.terminate();
    }
  };
  // Offline audio contexts (sounds decoded for a result's check), held weakly.
  const contexts = [];
  if (window.OfflineAudioContext) {
    const NativeContext = window.OfflineAudioContext;
    window.OfflineAudioContext = class extends NativeContext {
      constructor(...args) {
        super(...args);
        contexts.push(new WeakRef(this));
      }
    };
  }
  const alive = (kind) => {
    let attached = 0;
    let detached = 0;
    for (const ref of made[kind]) {
      const element = ref.deref();
      if (!element) continue;
      if (element.isConnected) attached++;
      else detached++;
    }
    return { attached, detached };
  };
  const byType = () => {
    const types = {};
    for (const { type, bytes } of live.values()) {
      const entry = (types[type] ??= { urls: 0, bytes: 0 });
      entry.urls++;
      entry.bytes += bytes;
    }
    return types;
  };
  // Every response the page read, counted by its size: in Chromium the test driver's network
  // domain keeps their bodies in the renderer.
  performance.setResourceTimingBufferSize(1000000);
  const fetched = () => {
    const entries = performance.getEntriesByType('resource');
    return { responses: entries.length, bytes: entries.reduce((sum, e) => sum + (e.decodedBodySize || 0), 0) };
  };
  const all = (selector) => [...document.querySelectorAll(selector)];
  const counts = () => ({
    blobUrls: { created, revoked, live: live.size, bytes: [...live.values()].reduce((sum, e) => sum + e.bytes, 0), byType: byType() },
    video: { inDocument: all('video').length, withSource: all('video').filter((v) => v.getAttribute('src')).length, made: alive('video') },
    audio: { inDocument: all('audio').length, withSource: all('audio').filter((a) => a.getAttribute('src')).length, made: alive('audio') },
    img: { inDocument: all('img').length, blob: all('img').filter((i) => i.src.startsWith('blob:')).length, made: alive('img') },
    canvas: { inDocument: all('canvas').length, made: alive('canvas') },
    workers,
    asked: { ...asked },
    audioContexts: { made: contexts.length, alive: contexts.filter((ref) => ref.deref()).length },
    rows: { messages: all('.msg').length, steps: all('li.step').length, openSteps: all('li.step.open').length, timeline: all('.timeline .tnode').length },
    elements: document.getElementsByTagName('*').length,
    fetched: fetched(),
  });
  const wait = (what, find, seconds = 120) => new Promise((settle, fail) => {
    const deadline = Date.now() + seconds * 1000;
    const look = () => {
      let found = null;
      try { found = find(); } catch (e) { return fail(e); }
      if (found) return settle(found);
      if (Date.now() > deadline) return fail(new Error('waited in vain for ' + what));
      setTimeout(look, 100);
    };
    look();
  });
  const play = async (title) => {
    const thumb = await wait(title, () => document.querySelector('button[aria-label="Show the result of ' + title + '"]'));
    const card = thumb.closest('li.step');
    card.scrollIntoView({ block: 'center' });
    if (!card.classList.contains('open')) thumb.click();
    const video = await wait('the video of ' + title, () => {
      const player = card.querySelector('video.viewer-media');
      if (!player || player.getAttribute('src')) return player;
      player.parentElement?.querySelector('.play-start')?.click();
      return null;
    });
    video.scrollIntoView({ block: 'center' });
    video.muted = true;
    await video.play().catch(() => undefined);
    await wait(title + ' to play', () => video.currentTime > 1, 60);
    video.pause();
  };
  // Garbage made on purpose, for an engine that gives the page no forced collection: a few
  // hundred MB of short-lived buffers and objects, so that its collector runs in full.
  const churn = async () => {
    for (let round = 0; round < 120; round++) {
      const buffer = new Uint8Array(4 * 1024 * 1024);
      buffer[round] = 1;
      const objects = Array.from({ length: 20000 }, (_, k) => ({ k, text: 'x' + k }));
      objects.length = 0;
      if (round % 10 === 9) await new Promise((r) => setTimeout(r, 50));
    }
  };
  window.__holdings = { counts, play, churn, jobs: () => jobs };
})();`;
