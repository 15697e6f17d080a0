import { join } from 'node:path';
import { globals, js, reactHooks, talvoLint, tseslint } from './tools/lint/plugins.js';

// The page's layers, lowest first. A folder of web/ may import its own files and the folders of
// lower layers; folders that share a layer do not import each other. Every folder of web/ is in
// this table but for the build's output and tooling (web/lint/layers.test.ts keeps it so).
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

export default tseslint.config(
  { ignores: ['web/dist/**', 'web/public/**', 'web/ffmpeg/**'] },
  {
    files: ['web/**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    languageOptions: { globals: { ...globals.browser } },
    plugins: { talvo: talvoLint, 'react-hooks': reactHooks },
    rules: {
      'talvo/layers': ['error', { webRoot: join(import.meta.dirname, 'web'), layers: webLayers }],
      // React's hooks rules: the plugin's recommended-latest set, each an error. Refs are read in
      // effects and handlers, never while rendering; state that follows a prop is adjusted while
      // rendering, not by an effect after it. The one exception is incompatible-library at the
      // windowed lists' call of useVirtualizer, with its reason beside it.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'react-hooks/static-components': 'error',
      'react-hooks/use-memo': 'error',
      'react-hooks/void-use-memo': 'error',
      'react-hooks/preserve-manual-memoization': 'error',
      'react-hooks/incompatible-library': 'error',
      'react-hooks/immutability': 'error',
      'react-hooks/globals': 'error',
      'react-hooks/refs': 'error',
      'react-hooks/set-state-in-effect': 'error',
      'react-hooks/error-boundaries': 'error',
      'react-hooks/purity': 'error',
      'react-hooks/set-state-in-render': 'error',
      'react-hooks/unsupported-syntax': 'error',
      'react-hooks/config': 'error',
      'react-hooks/gating': 'error',
      // A leading underscore marks a parameter or binding that is there for its position only.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', destructuredArrayIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_' },
      ],
    },
  },
);
