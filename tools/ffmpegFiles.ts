// Puts the FFmpeg worker, the core and their licence files into the bundle's ffmpeg/ folder.
// The core comes from the pinned npm package; the worker and the notices live in web/ffmpeg/.
// The files the editor loads are named with a hash of their content, so a browser may keep them
// for good and a newer bundle's files never take an older one's name; the page learns the names
// from the module `virtual:talvo-ffmpeg-files`.
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import type { Plugin } from 'vite';

const ROOT = join(import.meta.dirname, '..');
const CORE_DIR = join(ROOT, 'node_modules/@ffmpeg/core/dist/esm');
const OWN_DIR = join(ROOT, 'web/ffmpeg');
const NAMES_MODULE = 'virtual:talvo-ffmpeg-files';

/** The files the editor loads by name, and where each comes from. */
const LOADED: Record<string, string> = {
  'worker.js': join(OWN_DIR, 'worker.js'),
  'ffmpeg-core.js': join(CORE_DIR, 'ffmpeg-core.js'),
  'ffmpeg-core.wasm': join(CORE_DIR, 'ffmpeg-core.wasm'),
};

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

/** "ffmpeg-core.wasm" -> "ffmpeg-core-<16 hex digits of its SHA-256>.wasm". */
export function hashedName(name: string, bytes: Uint8Array): string {
  const hash = createHash('sha256').update(bytes).digest('hex').slice(0, 16);
  const dot = name.lastIndexOf('.');
  return `${name.slice(0, dot)}-${hash}${name.slice(dot)}`;
}

function loadedNames(): Record<string, string> {
  return Object.fromEntries(Object.entries(LOADED).map(([name, path]) => [name, hashedName(name, readFileSync(path))]));
}

/** The module that tells the page the hashed names; also for builds that do not emit the files. */
export function ffmpegFileNames(): Plugin {
  const resolved = `\0${NAMES_MODULE}`;
  return {
    name: 'talvo-ffmpeg-file-names',
    resolveId: (id) => (id === NAMES_MODULE ? resolved : null),
    load: (id) => (id === resolved ? `export default ${JSON.stringify(loadedNames())};` : null),
  };
}

export function ffmpegFiles(): Plugin {
  return {
    name: 'talvo-ffmpeg-files',
    apply: 'build',
    generateBundle() {
      const sources: [string, Uint8Array][] = [
        ...filesUnder(OWN_DIR)
          .filter((path) => path !== LOADED['worker.js'])
          .map((path): [string, Uint8Array] => [relative(OWN_DIR, path), readFileSync(path)]),
        ...Object.entries(LOADED).map(([name, path]): [string, Uint8Array] => {
          const bytes = readFileSync(path);
          return [hashedName(name, bytes), bytes];
        }),
      ];
      for (const [name, source] of sources) {
        this.emitFile({ type: 'asset', fileName: `ffmpeg/${name.split('\\').join('/')}`, source });
      }
    },
  };
}
