// @vitest-environment node
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { expect, test } from 'vitest';

const here = dirname(fileURLToPath(import.meta.url));

// A style sheet left out would move behind the base styles in the built stylesheet, and lose to
// them wherever the two set the same property with selectors of the same weight.
test('stylesheets.ts names every style sheet of the workspace', () => {
  const sheets = readdirSync(here, { recursive: true, encoding: 'utf8' })
    .filter((file) => file.endsWith('.css'))
    .map((file) => `./${relative(here, join(here, file))}`);
  const imported = [...readFileSync(join(here, 'stylesheets.ts'), 'utf8').matchAll(/^import '(\.[^']+\.css)';$/gm)].map((match) => match[1]);
  expect(sheets.filter((sheet) => !imported.includes(sheet))).toEqual([]);
});
