// The 3D viewer component is loaded on first use, once for the page. Its package is not part of
// this build yet; until it is, loading fails and the 3D view keeps its loading block.

let loader: () => Promise<unknown> = () => Promise.reject(new Error('The 3D viewer is not part of this build.'));
let loading: Promise<unknown> | null = null;
let loaded = false;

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
