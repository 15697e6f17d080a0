// Names of files: extensions, MIME types and which texts are native paths.

export const MIME_BY_EXTENSION: Readonly<Record<string, string>> = Object.freeze({
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  webp: 'image/webp',
  gif: 'image/gif',
  avif: 'image/avif',
  heic: 'image/heic',
  heif: 'image/heif',
  bmp: 'image/bmp',
  tif: 'image/tiff',
  tiff: 'image/tiff',
  svg: 'image/svg+xml',
  mp4: 'video/mp4',
  m4v: 'video/x-m4v',
  mov: 'video/quicktime',
  webm: 'video/webm',
  mkv: 'video/x-matroska',
  avi: 'video/x-msvideo',
  mpg: 'video/mpeg',
  mpeg: 'video/mpeg',
  ogv: 'video/ogg',
  '3gp': 'video/3gpp',
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  m4a: 'audio/mp4',
  aac: 'audio/aac',
  flac: 'audio/flac',
  ogg: 'audio/ogg',
  oga: 'audio/ogg',
  // Opus in Ogg: the web view plays it under the Ogg type only.
  opus: 'audio/ogg',
  weba: 'audio/webm',
  aif: 'audio/x-aiff',
  aiff: 'audio/x-aiff',
  mka: 'audio/x-matroska',
  glb: 'model/gltf-binary',
  gltf: 'model/gltf+json',
  obj: 'model/obj',
  stl: 'model/stl',
  usdz: 'model/vnd.usdz+zip',
  txt: 'text/plain',
  md: 'text/markdown',
  json: 'application/json',
  srt: 'application/x-subrip',
  vtt: 'text/vtt',
  csv: 'text/csv',
  zip: 'application/zip',
  pdf: 'application/pdf',
});

/** A native path of a stored file: "/..." or a drive letter, ":" and a separator. */
export function isRef(text: string): boolean {
  return text.startsWith('/') || /^[A-Za-z]:[/\\]/.test(text);
}

/** Lower-case extension of 1 to 10 letters or digits; anything else is stored as "bin". */
export function cleanExtension(ext: string): string {
  const lower = ext.toLowerCase();
  return /^[a-z0-9]{1,10}$/.test(lower) ? lower : 'bin';
}

export function isVisibleAscii(text: string): boolean {
  return text.length > 0 && /^[\x20-\x7e]+$/.test(text);
}

/**
 * The text after the last "." of the last "/"-segment; undefined when that segment has no
 * "." after its first character. Back-slashes are not separators here.
 */
export function pathExtension(path: string): string | undefined {
  const segments = path.split('/').filter((s) => s !== '' && s !== '.');
  const last = segments[segments.length - 1];
  if (last === undefined || last === '..') return undefined;
  const dot = last.lastIndexOf('.');
  if (dot < 1) return undefined;
  return last.slice(dot + 1);
}

/** MIME type for a path, or for a bare extension. */
export function mimeForPath(path: string): string | undefined {
  const key = path.includes('.') ? (pathExtension(path) ?? '') : path;
  const lower = key.toLowerCase();
  return Object.hasOwn(MIME_BY_EXTENSION, lower) ? MIME_BY_EXTENSION[lower] : undefined;
}

/**
 * Video and sound formats the desktop window's player has no decoder for (Windows Media and
 * RealMedia): their files are kept and saved, never handed to a player.
 */
const UNDECODED_MEDIA = new Set(['asf', 'wm', 'wma', 'wmv', 'ra', 'ram', 'rm', 'rmvb']);
/** The same formats by the types files of theirs come with. */
const UNDECODED_TYPES = new Set([
  'video/x-ms-asf',
  'application/vnd.ms-asf',
  'video/x-ms-wm',
  'video/x-ms-wmv',
  'audio/x-ms-wma',
  'audio/x-pn-realaudio',
  'audio/vnd.rn-realaudio',
  'application/vnd.rn-realmedia',
  'application/vnd.rn-realmedia-vbr',
]);

/**
 * Whether the player cannot decode the video or sound at a path or address, by its extension: a
 * format it has no decoder for, or one that is no known video or sound format at all. The window's
 * player is never handed such a file: tearing down a pipeline that is still finding out what a
 * file holds can hang the page's thread for good. An address without an extension (a blob's) is
 * not judged here.
 */
export function playerCannotDecode(path: string): boolean {
  const ext = pathExtension(path.split(/[?#]/)[0]!)?.toLowerCase();
  if (ext === undefined) return false;
  const type = mimeForPath(ext);
  return UNDECODED_MEDIA.has(ext) || !type || !(type.startsWith('video/') || type.startsWith('audio/'));
}

/** Whether a file that came with the MIME `type` is of a format the player has no decoder for. */
export function typeCannotDecode(type: string): boolean {
  return UNDECODED_TYPES.has(type.split(';')[0]!.trim().toLowerCase());
}
