// Whether a video carries sound, read from its container without decoding: the handlers in an MP4's
// "moov" box, or the codec ids near the start of a WebM file. Only slices are read, never the whole file.

const MAX_BOXES = 64;
const MOOV_LIMIT = 16 * 1024 * 1024;
const WEBM_LIMIT = 1024 * 1024;
const MP4_MARKS = new Set(['ftyp', 'moov', 'mdat', 'free', 'wide', 'skip']);
const WEBM_AUDIO_IDS = ['A_OPUS', 'A_VORBIS', 'A_AAC', 'A_MPEG', 'A_PCM', 'A_FLAC'];

async function bytesAt(blob: Blob, start: number, end: number): Promise<Uint8Array> {
  return new Uint8Array(await blob.slice(start, Math.min(end, blob.size)).arrayBuffer());
}

const ascii = (bytes: Uint8Array, at: number) => String.fromCharCode(bytes[at]!, bytes[at + 1]!, bytes[at + 2]!, bytes[at + 3]!);

function contains(bytes: Uint8Array, text: string): boolean {
  const first = text.charCodeAt(0);
  outer: for (let k = bytes.indexOf(first); k >= 0 && k + text.length <= bytes.length; k = bytes.indexOf(first, k + 1)) {
    for (let j = 1; j < text.length; j += 1) if (bytes[k + j] !== text.charCodeAt(j)) continue outer;
    return true;
  }
  return false;
}

function webmSound(head: Uint8Array): boolean | null {
  if (WEBM_AUDIO_IDS.some((id) => contains(head, id))) return true;
  return contains(head, 'V_') ? false : null;
}

function moovSound(moov: Uint8Array): boolean | null {
  let sound = false;
  let video = false;
  for (let k = 0; k + 16 <= moov.length; k += 1) {
    if (moov[k] !== 0x68 || ascii(moov, k) !== 'hdlr') continue;
    const handler = ascii(moov, k + 12);
    if (handler === 'soun') sound = true;
    else if (handler === 'vide') video = true;
  }
  if (!sound && !video) return null;
  return sound;
}

async function mp4Sound(blob: Blob): Promise<boolean | null> {
  let at = 0;
  for (let boxes = 0; boxes < MAX_BOXES && at + 8 <= blob.size; boxes += 1) {
    const header = await bytesAt(blob, at, at + 16);
    const view = new DataView(header.buffer, header.byteOffset, header.byteLength);
    let size = view.getUint32(0);
    let headerSize = 8;
    if (size === 1) {
      if (header.length < 16) return null;
      size = view.getUint32(8) * 2 ** 32 + view.getUint32(12);
      headerSize = 16;
    } else if (size === 0) {
      size = blob.size - at;
    }
    if (size < headerSize) return null;
    if (ascii(header, 4) === 'moov') {
      const start = at + headerSize;
      return moovSound(await bytesAt(blob, start, Math.min(at + size, start + MOOV_LIMIT)));
    }
    at += size;
  }
  return null;
}

/** true: the file carries sound; false: video without sound; null: cannot tell. Never fails. */
export async function hasSound(blob: Blob): Promise<boolean | null> {
  try {
    if (blob.size < 12) return null;
    const head = await bytesAt(blob, 0, 12);
    if (head[0] === 0x1a && head[1] === 0x45 && head[2] === 0xdf && head[3] === 0xa3) return webmSound(await bytesAt(blob, 0, WEBM_LIMIT));
    if (MP4_MARKS.has(ascii(head, 4))) return await mp4Sound(blob);
    return null;
  } catch {
    return null;
  }
}
