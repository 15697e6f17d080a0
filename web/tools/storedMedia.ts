// A stored video or sound read by a hidden media element of the page. In the desktop window a
// file past 2 MiB is read from the host's media server, with CORS so its frames may be drawn:
// from a blob URL the web view hands the file's reader wrong bytes past that size, which gives
// wrong frames and lengths and can bring the page's process down with a parser fed garbage.
// Elsewhere, and for smaller files, the file's bytes are read from a blob URL. A file of a format
// the player cannot decode is refused before anything is read.
import { readReference, referenceUrl } from '../bridge/artifactRefs';
import { pageMediaAddresses } from '../bridge/mediaAddress';
import type { ReadSource } from '../core/mediaReader';
import { blobCannotDecode, cannotDecode, UndecodedMedia } from '../core/undecodedMedia';

/** Where a stored file's media is read from; `read` gives its bytes where it is not served. */
export function storedMedia(ref: string, read: () => Promise<Blob> = () => readReference(ref)): () => Promise<ReadSource> {
  return async () => {
    if (cannotDecode(ref, undefined)) throw new UndecodedMedia();
    const served = await referenceUrl(ref)
      .then((address) => pageMediaAddresses.streamed(address))
      .catch(() => null);
    if (served) return { address: served, crossOrigin: true, done: () => undefined, name: ref };
    const blob = await read();
    if (await blobCannotDecode(blob, ref)) throw new UndecodedMedia();
    const address = URL.createObjectURL(blob);
    return { address, done: () => URL.revokeObjectURL(address), name: ref };
  };
}
