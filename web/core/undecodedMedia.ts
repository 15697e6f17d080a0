// Video and sound the player has no decoder for: Windows Media (ASF) and RealMedia. In the desktop
// window, an ASF file read from a blob URL leaves the player's threads and the page's own thread
// waiting on each other at the element's next pause or teardown, and the page hangs for good; so
// no such file is ever handed to a player, whatever it is named. Files are judged by their name or
// type first, and a file read into memory by its first bytes as well.
import { playerCannotDecode, typeCannotDecode } from '../bridge/paths';

/** What a reading is refused with when the player has no decoder for the file's format. */
export class UndecodedMedia extends Error {
  constructor() {
    super("The player can't decode this file's format.");
    this.name = 'UndecodedMedia';
  }
}

/** Whether the player has no decoder for a file, by its name or the type it came with. */
export function cannotDecode(name: string | undefined, type: string | undefined): boolean {
  return (name !== undefined && playerCannotDecode(name)) || (type !== undefined && typeCannotDecode(type));
}

/** How the formats begin: ASF's header object id, and RealMedia's file header. */
const UNDECODED_HEADS = [Uint8Array.of(0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11), Uint8Array.of(0x2e, 0x52, 0x4d, 0x46)];
const HEAD_BYTES = Math.max(...UNDECODED_HEADS.map((head) => head.length));

/** Whether the bytes of `blob` are of a format the player has no decoder for. */
export async function holdsUndecodedMedia(blob: Blob): Promise<boolean> {
  const head = new Uint8Array(await blob.slice(0, HEAD_BYTES).arrayBuffer());
  return UNDECODED_HEADS.some((magic) => head.length >= magic.length && magic.every((byte, k) => head[k] === byte));
}

/** Whether a file in hand is of a format the player has no decoder for, by its name, type or bytes. */
export async function blobCannotDecode(blob: Blob, name?: string): Promise<boolean> {
  return cannotDecode(name ?? (blob instanceof File ? blob.name : undefined), blob.type) || (await holdsUndecodedMedia(blob));
}
