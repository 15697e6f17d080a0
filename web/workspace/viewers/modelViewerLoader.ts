// The 3D viewer component is loaded on first use, once for the page, in a chunk of its own.

/** Where the bundle keeps the viewer's decoders, relative to the page. */
const DECODER_FOLDERS = {
  dracoDecoderLocation: 'decoders/draco/',
  ktx2TranscoderLocation: 'decoders/basis/',
  meshoptDecoderLocation: 'decoders/meshopt/meshopt_decoder.js',
} as const;

export type DecoderLocations = Record<keyof typeof DECODER_FOLDERS, string>;

/** The decoders' addresses under the page's own origin. */
export function decoderLocations(base: string = document.baseURI): DecoderLocations {
  const at = (path: string) => new URL(path, base).href;
  return {
    dracoDecoderLocation: at(DECODER_FOLDERS.dracoDecoderLocation),
    ktx2TranscoderLocation: at(DECODER_FOLDERS.ktx2TranscoderLocation),
    meshoptDecoderLocation: at(DECODER_FOLDERS.meshoptDecoderLocation),
  };
}

type ViewerGlobal = { ModelViewerElement?: Record<string, unknown> };

/**
 * The component reads its decoder addresses from this global each time an element is made;
 * left unset it fetches the decoders from its maker's CDN. So they are set before it loads.
 */
export function pointDecodersAtBundle(scope: ViewerGlobal = globalThis as ViewerGlobal, base?: string): void {
  scope.ModelViewerElement = { ...scope.ModelViewerElement, ...decoderLocations(base) };
}

async function importViewer(): Promise<unknown> {
  pointDecodersAtBundle();
  return import('@google/model-viewer');
}

let loader: () => Promise<unknown> = importViewer;
let loading: Promise<unknown> | null = null;
let loaded = false;

/** Replaces the component's loader (unit tests only). */
export function setModelViewerLoader(next: () => Promise<unknown>): void {
  loader = next;
  loading = null;
  loaded = false;
}

export function modelViewerLoaded(): boolean {
  return loaded;
}

export function loadModelViewer(): Promise<unknown> {
  if (!loading) {
    loading = loader().then((module) => {
      loaded = true;
      return module;
    });
    // A failed load may be tried again by a later view.
    loading.catch(() => {
      loading = null;
    });
  }
  return loading;
}
