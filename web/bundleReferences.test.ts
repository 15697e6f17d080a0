// @vitest-environment node
// The bundle check: which references it counts as dangling, and a real build of a small page
// through the first-screen step, once whole and once with a chunk naming a file that is gone.
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { build, type Plugin } from 'vite';
import { bundleReferences, danglingReferences } from '../tools/bundleReferences';
import { firstScreen } from '../vite.firstScreen';

describe('danglingReferences', () => {
  const bundle = (extra: Record<string, string | null>) =>
    new Map<string, string | null>(
      Object.entries({ 'index.html': '', 'talvo.svg': null, 'assets/main-A.js': '', 'assets/main-A.css': '', 'ffmpeg/core.wasm': null, ...extra }),
    );

  test.each([
    [
      'a preload list naming an inlined stylesheet',
      { 'assets/tool-B.js': 'm.f=["./main-A.js","./main-GONE.css"]' },
      ['assets/tool-B.js names ./main-GONE.css'],
    ],
    ['a template-literal import of a missing chunk', { 'assets/tool-B.js': 'import(`./later-C.js`)' }, ['assets/tool-B.js names ./later-C.js']],
    ['a page script that is missing', { 'index.html': '<script type="module" src="./assets/main-B.js"></script>' }, ['index.html names ./assets/main-B.js']],
    ['a page icon named from the root', { 'index.html': '<link rel="icon" href="/talvo.png">' }, ['index.html names /talvo.png']],
    ['a stylesheet url() one folder up', { 'assets/main-A.css': '.a{background:url(../gone.svg)}' }, ['assets/main-A.css names ../gone.svg']],
    [
      'references that resolve',
      {
        'index.html': '<link rel="icon" href="./talvo.svg?v=2"><script src="./assets/main-A.js"></script>',
        'assets/tool-B.js': 'import("./main-A.js");u=new URL("../ffmpeg/core.wasm",import.meta.url)',
      },
      [],
    ],
    [
      'paths inside FFmpeg, data and outside addresses',
      {
        'assets/tool-B.js': 'w("/in/still.png");x="a/b.png"',
        'assets/main-A.css': '.a{background:url(data:image/png;base64,AA==)}',
        'index.html': '<a href="https://example.com/x.js">',
      },
      [],
    ],
  ])('%s', (_, extra, expected) => {
    expect(danglingReferences(bundle(extra)).map((d) => `${d.from} names ${d.names}`)).toEqual(expected);
  });
});

describe('a built page', () => {
  const scratch = mkdtempSync(join(tmpdir(), 'talvo-bundle-check-'));
  afterAll(() => rmSync(scratch, { recursive: true, force: true }));
  // An entry with a stylesheet, and a lazy chunk that loads another one sharing a module with the
  // entry: the lazy chunk's preload list then names the entry's stylesheet, as the app's tool
  // chunks do.
  const files = {
    'index.html': '<!doctype html><html><head><link rel="icon" href="./mark.svg"></head><body><script type="module" src="./main.ts"></script></body></html>',
    'public/mark.svg': '<svg xmlns="http://www.w3.org/2000/svg"/>',
    'main.css': 'body{color:#123456}',
    'shared.ts': 'export const shared = (n: number) => n * 2;',
    'main.ts':
      "import './main.css';\nimport { shared } from './shared';\ndocument.title = String(shared(1));\naddEventListener('click', () => import('./lazy').then((m) => console.log(m.twice)));",
    'lazy.ts': "export const twice = 2;\naddEventListener('keydown', () => import('./deeper').then((m) => console.log(m.four)));",
    'deeper.ts': "import { shared } from './shared';\nexport const four = shared(2);",
  };
  mkdirSync(join(scratch, 'public'));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(scratch, name), text);

  const buildPage = (outDir: string, extra: Plugin[] = []) =>
    build({
      configFile: false,
      root: scratch,
      base: './',
      logLevel: 'silent',
      plugins: [firstScreen([]), bundleReferences(), ...extra],
      build: { outDir: join(scratch, outDir), emptyOutDir: true, minify: false },
    });

  test('keeps every file a lazy chunk names, with the stylesheet inline in the page', async () => {
    await buildPage('whole');
    const assets = readdirSync(join(scratch, 'whole', 'assets'));
    const lazy = assets.find((name) => name.startsWith('lazy-'))!;
    const sheet = assets.find((name) => name.endsWith('.css'))!;
    expect(readFileSync(join(scratch, 'whole', 'assets', lazy), 'utf8')).toContain(`./${sheet}`);
    const page = readFileSync(join(scratch, 'whole', 'index.html'), 'utf8');
    expect(page).toContain('<style>body{color:#123456}');
    expect(page).not.toContain('rel="stylesheet"');
  });

  test('fails when a chunk names a file that is not in the bundle', async () => {
    const dangling: Plugin = {
      name: 'dangling',
      generateBundle(_, bundle) {
        const lazy = Object.values(bundle).find((file) => file.type === 'chunk' && file.name === 'lazy');
        if (lazy?.type === 'chunk') lazy.code += '\nexport const gone = () => import("./gone-1234.js");\n';
      },
    };
    await expect(buildPage('broken', [dangling])).rejects.toThrow(/assets\/lazy-[\w-]+\.js names \.\/gone-1234\.js/);
  });
});
