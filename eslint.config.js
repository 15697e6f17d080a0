import { createNodeResolver, globals, importX, js, reactHooks, tseslint } from './tools/lint/plugins.js';

// The page's layers, lowest first. A folder of web/ may import its own files and the folders of
// lower layers; folders that share a layer do not import each other.
export const webLayers = [
  ['ffmpeg'],
  ['bridge'],
  ['core'],
  ['providers'],
  ['catalogue'],
  ['tools'],
  ['agent'],
  ['api'],
  ['keys', 'feedback'],
  ['account', 'update'],
  ['workspace'],
  ['app'],
];

function layerZones() {
  const zones = [];
  webLayers.forEach((layer, level) => {
    const higher = webLayers.slice(level + 1).flat();
    for (const folder of layer) {
      const peers = layer.filter((other) => other !== folder);
      const from = [...higher, ...peers].map((other) => `./web/${other}`);
      if (from.length === 0) continue;
      zones.push({
        target: `./web/${folder}`,
        from,
        message: `web/${folder} may import only its own folder and lower layers (the table in eslint.config.js).`,
      });
    }
  });
  return zones;
}

export default tseslint.config(
  { ignores: ['web/dist/**', 'web/public/**', 'web/ffmpeg/**'] },
  {
    files: ['web/**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { globals: { ...globals.browser } },
    plugins: { 'import-x': importX, 'react-hooks': reactHooks },
    settings: {
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.js', '.json'] })],
    },
    rules: {
      'import-x/no-restricted-paths': ['error', { basePath: import.meta.dirname, zones: layerZones() }],
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      // A leading underscore marks a parameter or binding that is there for its position only.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', destructuredArrayIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_' },
      ],
    },
  },
);
