import { ArrowDownToLine, LoaderCircle, RotateCw, X } from 'lucide-react';
import { useLayoutEffect, useState } from 'react';

import type { LiveUpdateState } from './useLiveUpdate';
import './update.css';

/**
 * While the pill shows, the root's `--update-pill-space` says how far up from the window's bottom
 * it reaches, so that the page can keep its own controls (the composer's Send) clear of it.
 */
function usePillSpace(pill: HTMLElement | null): void {
  useLayoutEffect(() => {
    if (!pill) return;
    const root = document.documentElement;
    const publish = () => root.style.setProperty('--update-pill-space', `${pill.offsetHeight + (parseFloat(getComputedStyle(pill).bottom) || 0)}px`);
    publish();
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(publish);
    resized?.observe(pill);
    return () => {
      resized?.disconnect();
      root.style.removeProperty('--update-pill-space');
    };
  }, [pill]);
}

export function UpdateBanner({ state, onRestart }: { state: LiveUpdateState; onRestart: () => Promise<void> }) {
  const [dismissedVersion, setDismissedVersion] = useState<string | null>(null);
  const [pressed, setPressed] = useState(false);
  const [pill, setPill] = useState<HTMLDivElement | null>(null);
  usePillSpace(pill);

  if (state.phase === 'downloading') {
    return (
      <div className="update-pill quiet" role="status" data-above-dialogs="" ref={setPill}>
        <ArrowDownToLine size={14} />
        {'Updating to ' + state.version + (state.pct === null ? '…' : ' · ' + String(state.pct) + '%')}
      </div>
    );
  }
  if (state.phase !== 'ready' || state.version === dismissedVersion) return null;
  return (
    <div className="update-pill" role="status" aria-live="polite" data-above-dialogs="" ref={setPill}>
      <span className="update-dot" />
      <div className="update-text">
        <strong>An update to Talvo is ready</strong>
        <div className="muted small">
          {state.waiting ? "It reloads as soon as what's running now is finished." : 'Reload to switch. It also applies next time you open Talvo.'}
        </div>
      </div>
      <button
        type="button"
        className="btn primary small"
        disabled={pressed}
        onClick={() => {
          setPressed(true);
          void onRestart();
        }}
      >
        {pressed ? <LoaderCircle size={13} className="spin" /> : <RotateCw size={13} />} Reload
      </button>
      <button
        type="button"
        className="btn icon ghost small"
        title="Later"
        onClick={() => {
          setDismissedVersion(state.version);
        }}
      >
        <X size={13} />
      </button>
    </div>
  );
}
