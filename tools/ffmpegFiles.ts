// Puts the FFmpeg worker, the core and their licence files into the bundle's ffmpeg/ folder.
// The core comes from the pinned npm package; the worker and the notices live in web/ffmpeg/.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import type { Plugin } from 'vite';

const ROOT = join(import.meta.dirname, '..');
const CORE_DIR = join(ROOT, 'node_modules/@ffmpeg/core/dist/esm');
const OWN_DIR = join(ROOT, 'web/ffmpeg');

function filesUnder(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

export function ffmpegFiles(): Plugin {
  return {
    name: 'talvo-ffmpeg-files',
    apply: 'build',
    generateBundle() {
      const sources: [string, string][] = [
        ...filesUnder(OWN_DIR).map((path): [string, string] => [relative(OWN_DIR, path), path]),
        ['ffmpeg-core.js', join(CORE_DIR, 'ffmpeg-core.js')],
        ['ffmpeg-core.wasm', join(CORE_DIR, 'ffmpeg-core.wasm')],
      ];
      for (const [name, path] of sources) {
        this.emitFile({ type: 'asset', fileName: `ffmpeg/${name.split('\\').join('/')}`, source: readFileSync(path) });
      }
    },
  };
}
