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
      // React's hooks rules (the plugin's recommended-latest set), each an error.
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'react-hooks/static-components': 'error',
      'react-hooks/use-memo': 'error',
      'react-hooks/void-use-memo': 'error',
      'react-hooks/preserve-manual-memoization': 'error',
      'react-hooks/error-boundaries': 'error',
      'react-hooks/set-state-in-render': 'error',
      'react-hooks/unsupported-syntax': 'error',
      'react-hooks/config': 'error',
      'react-hooks/gating': 'error',
      // Left off, each for what it finds today (the rest of the plugin's recommended set is on):
      // - refs (60): the windowed lists (useScrollStick, windowedRows, latestDeps and their
      //   users) read their latest measurements and handlers from refs while rendering, so a
      //   scroll or a new page redraws no row already drawn; moving them into state redraws rows.
      // - set-state-in-effect (8): views that reset local state when an input changes (the
      //   onboarding step, the provider grid, the reply log, popovers, the step settings panel).
      // - immutability (5): the message list moves the virtualizer's scroll element to keep the
      //   rows on screen in place and fills a WeakMap of plan actions as rows draw; the window sums
      //   row offsets while it maps its rows. The rule reads each as a change after render.
      // - purity (3): Date.now in the onboarding step guard's handlers, which the rule cannot tell
      //   from render, and in the scroll stick's read of whether the list still sticks to its end.
      // - globals (1): a test component that hands a hook's function out to its test.
      // - incompatible-library (1): @tanstack/react-virtual's useVirtualizer, which the windowed
      //   lists are built on, returns functions the compiler cannot memoise.
      // Each is to be turned on once what it finds is reworked.
      // A leading underscore marks a parameter or binding that is there for its position only.
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', destructuredArrayIgnorePattern: '^_', caughtErrorsIgnorePattern: '^_' },
      ],
    },
  },
);
