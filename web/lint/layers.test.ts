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
  return result!.messages.filter((message) => message.ruleId === 'import-x/no-restricted-paths');
}

describe('the layer rule', () => {
  it.each([
    { name: 'bridge imports workspace, a higher layer', from: 'bridge', code: (to: Target) => `import '${to('workspace')}';`, errors: 1 },
    { name: 'providers load agent lazily', from: 'providers', code: (to: Target) => `export const load = () => import('${to('agent')}');`, errors: 1 },
    { name: 'account re-exports update, a peer', from: 'account', code: (to: Target) => `export * from '${to('update')}';`, errors: 1 },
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
