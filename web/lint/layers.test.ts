// @vitest-environment node
import { readdirSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// Some module of a folder, found at run time so that files moving inside a folder leave this
// test alone.
function someModule(folder: string): string {
  const name = readdirSync(join(root, 'web', folder)).find((file) => /^[a-z][A-Za-z]*\.ts$/.test(file) && !file.endsWith('.test.ts'));
  if (!name) throw new Error(`no module in web/${folder}`);
  return name.replace(/\.ts$/, '');
}

type Target = (folder: string) => string;

async function layerErrors(from: string, code: (target: Target) => string) {
  const eslint = new ESLint({ cwd: root });
  const file = join(root, 'web', from, 'layerProbe.ts');
  const target = (folder: string) => {
    const path = relative(dirname(file), join(root, 'web', folder, someModule(folder)));
    return path.startsWith('.') ? path : `./${path}`;
  };
  const [result] = await eslint.lintText(code(target), { filePath: file });
  return result!.messages.filter((message) => message.ruleId === 'talvo/layers');
}

// The build's output, the tools' caches, static files and this folder's own lint tests stand
// outside the layers.
const OUTSIDE_LAYERS = ['dist', 'lint', 'node_modules', 'public'];
// The page's entry and the unit tests' shared set-up; everything else lives in a folder of a layer.
const ROOT_FILES = ['bundleReferences.test.ts', 'index.html', 'testSetup.ts'];

describe('the folders of web/', () => {
  const entries = readdirSync(join(root, 'web'), { withFileTypes: true });

  it('each stand in the layer table', async () => {
    const { webLayers } = (await import('../../eslint.config.js')) as { webLayers: string[][] };
    const folders = entries.filter((entry) => entry.isDirectory()).map((entry) => entry.name);
    expect(folders.filter((folder) => !OUTSIDE_LAYERS.includes(folder) && !webLayers.flat().includes(folder))).toEqual([]);
  });

  it("leave web/'s root to the entry files", () => {
    const files = entries.filter((entry) => !entry.isDirectory()).map((entry) => entry.name);
    expect(files.filter((file) => !ROOT_FILES.includes(file))).toEqual([]);
  });
});

describe('the layer rule', () => {
  it.each([
    { name: 'bridge imports workspace, a higher layer', from: 'bridge', code: (to: Target) => `import '${to('workspace')}';`, errors: 1 },
    { name: 'providers load agent lazily', from: 'providers', code: (to: Target) => `export const load = () => import('${to('agent')}');`, errors: 1 },
    { name: 'account re-exports update, a peer', from: 'account', code: (to: Target) => `export * from '${to('update')}';`, errors: 1 },
    { name: 'bridge imports workspace with a .js suffix', from: 'bridge', code: (to: Target) => `import '${to('workspace')}.js';`, errors: 1 },
    {
      name: 'bridge names a type of workspace by import()',
      from: 'bridge',
      code: (to: Target) => `export type T = import('${to('workspace')}').Anything;`,
      errors: 1,
    },
    { name: "bridge imports a file at web/'s root", from: 'bridge', code: () => `import '../passThrough';`, errors: 1 },
    { name: 'bridge imports a folder in no layer', from: 'bridge', code: () => `export { x } from '../newFolder/passThrough';`, errors: 1 },
    { name: 'agent imports a lower folder by its index', from: 'agent', code: () => `import '../catalogue';`, errors: 0 },
    { name: 'core imports bridge with a .js suffix, a lower layer', from: 'core', code: (to: Target) => `import '${to('bridge')}.js';`, errors: 0 },
    { name: 'core imports bridge, a lower layer', from: 'core', code: (to: Target) => `import '${to('bridge')}';`, errors: 0 },
    { name: 'workspace imports bridge, a lower layer', from: 'workspace', code: (to: Target) => `import '${to('bridge')}';`, errors: 0 },
    { name: 'bridge imports its own folder', from: 'bridge', code: (to: Target) => `import '${to('bridge')}';`, errors: 0 },
  ])(
    '$name',
    async ({ from, code, errors }) => {
      const messages = await layerErrors(from, code);
      expect(messages).toHaveLength(errors);
      if (errors > 0) expect(messages[0]!.message).toContain(`web/${from} may import only`);
    },
    60_000,
  );
});
