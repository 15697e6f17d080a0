// Artifact references: a native path of a stored file, a data URL, a temporary page
// reference ("temp:...") to a blob not stored yet, or a provider's web URL.
import { base64ToBytes, bytesToBase64 } from './bytes';
import { getPlatformAdapter, type FileMethods } from './platformAdapter';
import { isRef, mimeForPath, pathExtension } from './paths';
import type { ArtifactKind, Node, StoredArtifact } from './records';
import { recordStore, type RecordStore } from './recordStore';
import { newRecordId, newRecordTime } from './shaping';

export type MediaDownloader = (url: string, signal?: AbortSignal) => Promise<Blob>;

const TEMP_PREFIX = 'temp:';
const TEXT_LIMIT = 200_000;
const OBJECT_URL_LIFETIME_MS = 60_000;

const KIND_PREFIXES: [string, ArtifactKind][] = [
  ['image/', 'image'],
  ['video/', 'video'],
  ['audio/', 'audio'],
  ['text/', 'text'],
  ['model/', '3d'],
];

const KIND_BY_EXTENSION: Record<string, ArtifactKind> = {};
for (const [kind, list] of [
  ['image', 'png jpg jpeg webp gif bmp tif tiff avif'],
  ['video', 'mp4 mov webm mkv m4v'],
  ['audio', 'mp3 wav m4a ogg flac aac'],
  ['3d', 'glb gltf obj fbx usdz ply stl'],
  ['text', 'txt md json srt vtt'],
] as [ArtifactKind, string][]) {
  for (const ext of list.split(' ')) KIND_BY_EXTENSION[ext] = kind;
}

const EXTENSION_BY_MIME: Record<string, string> = {
  'image/png': 'png',
  'image/jpeg': 'jpg',
  'image/webp': 'webp',
  'image/gif': 'gif',
  'video/mp4': 'mp4',
  'video/webm': 'webm',
  'video/quicktime': 'mov',
  'video/x-matroska': 'mkv',
  'video/ogg': 'ogv',
  'audio/mpeg': 'mp3',
  'audio/wav': 'wav',
  'audio/x-wav': 'wav',
  'audio/mp4': 'm4a',
  'audio/x-m4a': 'm4a',
  'audio/aac': 'aac',
  'audio/flac': 'flac',
  'audio/x-flac': 'flac',
  'audio/ogg': 'ogg',
  'audio/opus': 'opus',
  'audio/webm': 'weba',
  'text/plain': 'txt',
  'model/gltf-binary': 'glb',
  'model/gltf+json': 'gltf',
  'model/obj': 'obj',
  'application/json': 'json',
};

function toBytes(data: Blob | Uint8Array | ArrayBuffer): Promise<ArrayBuffer> | ArrayBuffer {
  if (data instanceof Blob) return data.arrayBuffer();
  if (data instanceof ArrayBuffer) return data;
  return data.slice().buffer as ArrayBuffer;
}

export async function sha256Hex(data: Blob | Uint8Array<ArrayBuffer> | ArrayBuffer): Promise<string> {
  // A byte view is hashed in place; only a Blob has to be read first.
  const source = data instanceof Blob ? await data.arrayBuffer() : data;
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', source));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

export function kindOf(mime: string | null | undefined, ext: string): ArtifactKind {
  if (mime) {
    for (const [prefix, kind] of KIND_PREFIXES) if (mime.startsWith(prefix)) return kind;
  }
  const lower = ext.toLowerCase();
  if (Object.hasOwn(KIND_BY_EXTENSION, lower)) return KIND_BY_EXTENSION[lower]!;
  // Any other video or sound the page knows by its extension (Opus, WebM sound, Ogg video...).
  const type = mimeForPath(lower);
  return type?.startsWith('video/') ? 'video' : type?.startsWith('audio/') ? 'audio' : 'file';
}

export function extensionFor(mime: string | null | undefined, url: string): string {
  const address = url.startsWith('data:') ? '' : url;
  const ext = pathExtension(address.split('?')[0] ?? '')?.toLowerCase();
  if (ext !== undefined && new TextEncoder().encode(ext).length <= 5) return ext;
  const type = mime?.split(';')[0]?.trim();
  return (type && EXTENSION_BY_MIME[type]) || 'bin';
}

export function decodeDataUrl(url: string): { bytes: Uint8Array<ArrayBuffer>; mime: string; ext: string } {
  const rest = url.slice(5);
  const comma = rest.indexOf(',');
  if (comma < 0) throw new Error('malformed data url');
  const mime = rest.slice(0, comma).split(';')[0] || 'application/octet-stream';
  let bytes: Uint8Array<ArrayBuffer>;
  try {
    bytes = base64ToBytes(rest.slice(comma + 1));
  } catch (failure) {
    throw new Error(`data url decode: ${failure instanceof Error ? failure.message : String(failure)}`, { cause: failure });
  }
  return { bytes, mime, ext: extensionFor(mime, '') };
}

function isDataUrl(ref: string): boolean {
  return ref.startsWith('data:');
}

function isTemporary(ref: string): boolean {
  return ref.startsWith(TEMP_PREFIX);
}

export function referenceName(ref: string): string {
  if (isRef(ref)) {
    const name = ref.slice(Math.max(ref.lastIndexOf('/'), ref.lastIndexOf('\\')) + 1);
    return name || 'upload.bin';
  }
  const path = ref.split('?')[0] ?? '';
  return path.slice(path.lastIndexOf('/') + 1) || 'upload.bin';
}

export async function referenceToDataUrl(blob: Blob, ext: string): Promise<string> {
  const mime = mimeForPath(ext) ?? (blob.type || 'application/octet-stream');
  return `data:${mime};base64,${bytesToBase64(new Uint8Array(await blob.arrayBuffer()))}`;
}

/** The first 200,000 code points; a leading byte-order mark is dropped. */
function limitText(text: string): string {
  let count = 0;
  let end = 0;
  for (const ch of text) {
    if (count === TEXT_LIMIT) break;
    count += 1;
    end += ch.length;
  }
  return text.slice(0, end);
}

export interface ArtifactDeps {
  files: () => FileMethods;
  records: RecordStore;
  downloadMedia: MediaDownloader;
  /** Lets the page download a blob under a name (a hidden link). */
  offerDownload?: (blob: Blob, name: string) => void;
}

export function offerDownload(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.style.display = 'none';
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_LIFETIME_MS);
}

export function createArtifactReferences(deps: ArtifactDeps) {
  const temporary = new Map<string, Blob>();

  function temporaryReference(blob: Blob, name: string): string {
    const ref = `${TEMP_PREFIX}talvo-elevenlabs/${newRecordId().slice(0, 8)}-${name}`;
    temporary.set(ref, blob);
    return ref;
  }

  async function storeArtifactData(
    data: Blob | Uint8Array | ArrayBuffer,
    ext: string,
    mime: string | null | undefined,
    projectId: string | null | undefined,
  ): Promise<StoredArtifact> {
    const blob = data instanceof Blob ? data : new Blob([await toBytes(data)]);
    return deps.files().put(blob, ext, mime ?? null, projectId ?? null);
  }

  async function importReference(
    ref: string,
    contentType: string | null | undefined,
    signal: AbortSignal | undefined,
    projectId: string | null | undefined,
  ): Promise<StoredArtifact> {
    if (isDataUrl(ref)) {
      const { bytes, ext, mime } = decodeDataUrl(ref);
      return storeArtifactData(bytes, ext, mime, projectId);
    }
    if (isTemporary(ref)) {
      const blob = temporary.get(ref);
      if (!blob) throw new Error('only temporary provider files can be imported');
      const ext = (pathExtension(ref.slice(TEMP_PREFIX.length)) ?? 'bin').toLowerCase();
      const stored = await storeArtifactData(blob, ext, mimeForPath(ext), projectId);
      temporary.delete(ref);
      return stored;
    }
    if (isRef(ref)) {
      const blob = await deps.files().get(ref);
      const ext = (pathExtension(ref) ?? 'bin').toLowerCase();
      return storeArtifactData(blob, ext, mimeForPath(ext) ?? (blob.type || null), projectId);
    }
    const blob = await deps.downloadMedia(ref, signal);
    const mime = blob.type || contentType || null;
    return storeArtifactData(blob, extensionFor(mime, ref), mime, projectId);
  }

  async function readReference(ref: string, signal?: AbortSignal): Promise<Blob> {
    if (isRef(ref)) return deps.files().get(ref);
    if (isDataUrl(ref)) {
      const { bytes, mime } = decodeDataUrl(ref);
      return new Blob([bytes], { type: mime });
    }
    if (isTemporary(ref)) {
      const blob = temporary.get(ref);
      if (!blob) throw new Error(`${ref} is missing`);
      return blob;
    }
    return deps.downloadMedia(ref, signal);
  }

  async function referenceUrl(ref: string): Promise<string> {
    return isRef(ref) ? deps.files().url(ref) : ref;
  }

  async function readReferenceText(ref: string): Promise<string> {
    const bytes = await (await readReference(ref)).arrayBuffer();
    return limitText(new TextDecoder('utf-8').decode(bytes));
  }

  async function attachInput(projectId: string, item: string | File): Promise<Node> {
    if (typeof item === 'string') return deps.files().addInput(projectId, item);
    const ext = (pathExtension(item.name) ?? 'bin').toLowerCase();
    const stored = await storeArtifactData(item, ext, mimeForPath(ext) ?? (item.type || null), projectId);
    const node: Node = {
      id: newRecordId(),
      project_id: projectId,
      parent_id: null,
      kind: 'input',
      title: item.name || 'input',
      provider: null,
      model_id: null,
      model_version: null,
      params_json: JSON.stringify({ source: item.name }),
      input_node_ids: [],
      output_path: stored.path,
      output_url: null,
      output_hash: stored.hash,
      output_kind: stored.kind,
      cost_usd: null,
      duration_ms: null,
      status: 'done',
      error: null,
      created_at: newRecordTime(),
    };
    await deps.records.insertNode(node);
    await deps.records.setHead(projectId, node.id);
    return node;
  }

  async function saveReference(ref: string, name: string): Promise<boolean> {
    if (isRef(ref)) return deps.files().saveAs(ref, name);
    (deps.offerDownload ?? offerDownload)(await readReference(ref), name);
    return true;
  }

  return {
    temporaryReference,
    storeArtifactData,
    importReference,
    readReference,
    referenceUrl,
    readReferenceText,
    attachInput,
    saveReference,
  };
}

let downloader: MediaDownloader | null = null;

/** The provider layer hands over its downloader, which words the failures of result downloads. */
export function setMediaDownloader(next: MediaDownloader | null): void {
  downloader = next;
}

// Until the provider layer is loaded, a result download is a plain GET through the adapter.
async function plainDownload(url: string, signal?: AbortSignal): Promise<Blob> {
  const response = await getPlatformAdapter().http.fetch(url, signal ? { signal } : {});
  if (!response.ok) {
    const side = response.status >= 500 ? 'server' : 'client';
    throw new Error(`http error: HTTP status ${side} error (${response.status}) for url (${url})`);
  }
  return response.blob();
}

const pageReferences = createArtifactReferences({
  files: () => getPlatformAdapter().files,
  records: recordStore,
  downloadMedia: (url, signal) => (downloader ?? plainDownload)(url, signal),
});

export const { temporaryReference, storeArtifactData, importReference, readReference, referenceUrl, readReferenceText, attachInput, saveReference } =
  pageReferences;
