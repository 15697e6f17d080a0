// The page's layer rule: a file in a folder of web/ may import its own folder and the folders of
// lower layers, and nothing else of web/. What may be imported is listed (an allow-list), so a file
// at web/'s root or a folder missing from the table is out of reach of every layer, and a path is
// judged by the folder it names, whatever its suffix, in every way TypeScript can name a module:
// static and dynamic imports, re-exports and `import('…')` types.
import { statSync } from 'node:fs';
import { dirname, relative, resolve, sep } from 'node:path';

/** The first folder of `path` under web/, '' for a file at web/'s root, null outside web/. */
function webFolder(webRoot, path) {
  const inWeb = relative(webRoot, path);
  if (inWeb === '' || inWeb.startsWith('..')) return null;
  const parts = inWeb.split(sep);
  if (parts.length > 1) return parts[0];
  // `../catalogue` names the folder itself (its index).
  return statSync(path, { throwIfNoEntry: false })?.isDirectory() ? parts[0] : '';
}

function specifierOf(node) {
  if (!node) return null;
  if (node.type === 'Literal' && typeof node.value === 'string') return node.value;
  if (node.type === 'TemplateLiteral' && node.expressions.length === 0) return node.quasis[0].value.cooked;
  // `import('…')` types: typescript-eslint wraps the string in a literal type.
  if (node.type === 'TSLiteralType') return specifierOf(node.literal);
  return null;
}

export const layerRule = {
  meta: {
    type: 'problem',
    docs: { description: 'Imports between the folders of web/ follow the layer order.' },
    schema: [
      {
        type: 'object',
        properties: {
          webRoot: { type: 'string' },
          layers: { type: 'array', items: { type: 'array', items: { type: 'string' } } },
        },
        required: ['webRoot', 'layers'],
        additionalProperties: false,
      },
    ],
  },
  create(context) {
    const { webRoot, layers } = context.options[0];
    const levelOf = new Map();
    layers.forEach((layer, level) => layer.forEach((folder) => levelOf.set(folder, level)));
    const file = context.filename;
    const from = webFolder(webRoot, file);
    // Files outside the layers (web/'s entry files and tooling) are no layer's concern; what they
    // import is their own affair, and no layer may import them (below).
    if (from === null || !levelOf.has(from)) return {};
    const level = levelOf.get(from);

    function check(node, source) {
      const specifier = specifierOf(source);
      if (specifier === null || !specifier.startsWith('.')) return;
      const to = webFolder(webRoot, resolve(dirname(file), specifier));
      if (to === null || to === from) return;
      if (levelOf.has(to) && levelOf.get(to) < level) return;
      const what = to === '' ? `the file ${specifier} at web/'s root` : levelOf.has(to) ? `web/${to}` : `web/${to}, a folder in no layer`;
      context.report({
        node: source,
        message: `web/${from} may import only its own folder and lower layers (the table in eslint.config.js), not ${what}.`,
      });
    }

    return {
      ImportDeclaration: (node) => check(node, node.source),
      ExportNamedDeclaration: (node) => check(node, node.source),
      ExportAllDeclaration: (node) => check(node, node.source),
      ImportExpression: (node) => check(node, node.source),
      TSImportType: (node) => check(node, node.source ?? node.argument),
      TSExternalModuleReference: (node) => check(node, node.expression),
    };
  },
};

export const talvoLint = { rules: { layers: layerRule } };
