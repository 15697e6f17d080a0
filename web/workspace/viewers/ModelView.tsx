import { createElement, useEffect, useState } from 'react';
import { loadModelViewer, modelViewerLoaded } from './modelViewerLoader';

/** A 3D model to turn, once the viewer component has loaded. */
export function ModelView({ src, alt }: { src: string; alt: string }) {
  const [ready, setReady] = useState(modelViewerLoaded);
  useEffect(() => {
    if (ready) return;
    let shown = true;
    loadModelViewer().then(
      () => shown && setReady(true),
      () => undefined,
    );
    return () => {
      shown = false;
    };
  }, [ready]);
  if (!ready) return <div className="viewer-3d loading" />;
  return createElement('model-viewer', {
    class: 'viewer-3d',
    src,
    alt,
    'camera-controls': '',
    'auto-rotate': '',
    'shadow-intensity': '0.8',
    exposure: '1.05',
    'interaction-prompt': 'none',
  });
}
