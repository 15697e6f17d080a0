// Fails the build when a built file names a file the bundle does not have. The shell answers a
// missing file with 404, and a lazy chunk whose preload list names one fails to import.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, posix, relative } from 'node:path';
import type { Plugin } from 'vite';

const FILE_LIKE = String.raw`[\w@.~/-]*?[\w~-]+\.(?:js|mjs|css|wasm|json|svg|png|jpe?g|webp|gif|ico|woff2?|ttf|glb|mp3|mp4|wav|html)`;
// Scripts and stylesheets name bundle files relative to themselves ("./x.js", "../y.css"); strings
// starting with "/" in scripts are paths inside FFmpeg's own file system, not bundle files.
const IN_SCRIPT = new RegExp(String.raw`(["'\`])(\.{1,2}/${FILE_LIKE})\1`, 'g');
const IN_STYLESHEET = new RegExp(String.raw`url\(\s*["']?(\.{0,2}/?${FILE_LIKE})["']?\s*\)`, 'g');
// A page names files in its src and href attributes, relative to itself or from the root.
const IN_PAGE = /\s(?:src|href)\s*=\s*["']([^"'#?]+)(?:[?#][^"']*)?["']/g;

/** A reference from one built file to a file the bundle does not hold. */
export interface Dangling {
  from: string;
  names: string;
}

function referencesIn(file: string, text: string): string[] {
  if (/\.(?:js|mjs)$/.test(file)) return [...text.matchAll(IN_SCRIPT)].map((m) => m[2]!);
  if (file.endsWith('.css')) return [...text.matchAll(IN_STYLESHEET)].map((m) => m[1]!).filter((ref) => !ref.startsWith('data:'));
  if (file.endsWith('.html')) return [...text.matchAll(IN_PAGE)].map((m) => m[1]!).filter((ref) => !/^[a-z][\w+.-]*:/i.test(ref));
  return [];
}

/**
 * The dangling references among `files` (bundle path with "/" between parts -> its text, or
 * null for a file that is not read, such as a wasm core).
 */
export function danglingReferences(files: ReadonlyMap<string, string | null>): Dangling[] {
  const found: Dangling[] = [];
  for (const [file, text] of files) {
    if (text === null) continue;
    for (const ref of referencesIn(file, text)) {
      const target = ref.startsWith('/') ? ref.slice(1) : posix.normalize(posix.join(posix.dirname(file), ref));
      if (!files.has(target)) found.push({ from: file, names: ref });
    }
  }
  return found;
}

const TEXT = /\.(?:js|mjs|css|html)$/;

function readBundle(dir: string): Map<string, string | null> {
  const files = new Map<string, string | null>();
  const walk = (at: string) => {
    for (const name of readdirSync(at)) {
      const path = join(at, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.set(relative(dir, path).split('\\').join('/'), TEXT.test(name) ? readFileSync(path, 'utf8') : null);
    }
  };
  walk(dir);
  return files;
}

/** Checks the written bundle, public files included, once the build has finished writing. */
export function bundleReferences(): Plugin {
  let outDir: string | undefined;
  return {
    name: 'talvo-bundle-references',
    apply: 'build',
    enforce: 'post',
    writeBundle(options) {
      outDir = options.dir;
    },
    closeBundle() {
      if (!outDir) return;
      const dangling = danglingReferences(readBundle(outDir));
      if (dangling.length) {
        const lines = dangling.map((d) => `  ${d.from} names ${d.names}`);
        throw new Error(`The built bundle names files it does not hold:\n${lines.join('\n')}`);
      }
    },
  };
}
