// Resolved from here, so typescript-eslint finds this folder's TypeScript 6 and not the root's.
export { default as js } from '@eslint/js';
export { default as globals } from 'globals';
export { default as reactHooks } from 'eslint-plugin-react-hooks';
export { default as tseslint } from 'typescript-eslint';
export { talvoLint } from './layerRule.js';
