// Confirms the running web bundle, then looks for a new installer or a newer signed web bundle
// on a timer and when the window comes back; applies a live update at once while the user has
// not touched the page, else offers it in the update pill.
import { useCallback, useEffect, useRef, useState } from 'react';

import { invoke } from '../bridge/invoke';
import { isBusy, waitWhileBusy } from '../core/busyProbe';
import { updatesItself } from '../core/build';
import { relaunch } from '../core/services/process';
import { check as checkInstaller } from '../core/services/updater';

export const FIRST_CHECK_MS = 1000;
export const UPDATE_CHECK_INTERVAL_MS = 600_000;
export const UPDATE_RECHECK_GAP_MS = 60_000;

export type LiveUpdateState =
  { phase: 'idle' } | { phase: 'downloading'; version: string; pct: number | null } | { phase: 'ready'; version: string; waiting?: boolean };

interface BundleSummary {
  build: number;
  version: string;
  notes: string;
}

async function applyStaged(): Promise<boolean> {
  try {
    return (await invoke<boolean>('ota_apply')) === true;
  } catch {
    return false;
  }
}

function reloadPage(): void {
  window.location.reload();
}

export function useLiveUpdate(): { state: LiveUpdateState; restart: () => Promise<void> } {
  const [state, setState] = useState<LiveUpdateState>({ phase: 'idle' });
  const stateRef = useRef<LiveUpdateState>(state);
  const show = useCallback((next: LiveUpdateState) => {
    stateRef.current = next;
    setState(next);
  }, []);
  const kept = useRef({ checkRunning: false, lastCheckAt: 0, pillShown: false, userActed: false, liveUpdateStaged: false });

  useEffect(() => {
    const k = kept.current;
    let mounted = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let interval: ReturnType<typeof setInterval> | undefined;

    void invoke('ota_confirm').catch(() => undefined);
    const acted = () => {
      k.userActed = true;
    };
    window.addEventListener('pointerdown', acted, { once: true, capture: true });
    window.addEventListener('keydown', acted, { once: true, capture: true });

    const liveUpdateCheck = async () => {
      let summary: BundleSummary | null = null;
      try {
        summary = await invoke<BundleSummary | null>('ota_check');
      } catch (error) {
        console.warn('live update check failed', error);
      }
      if (!summary) return;
      if (!k.userActed && !isBusy() && (await applyStaged())) {
        reloadPage();
        return;
      }
      k.liveUpdateStaged = true;
      k.pillShown = true;
      show({ phase: 'ready', version: summary.version });
    };

    const runUpdateCheck = async () => {
      if (k.checkRunning || k.pillShown) return;
      k.checkRunning = true;
      k.lastCheckAt = Date.now();
      try {
        if (!(await updatesItself())) {
          await liveUpdateCheck();
          return;
        }
        const startup = await invoke<{ phase?: string } | null>('startup_update_state').catch(() => null);
        if (startup?.phase === 'busy') return;
        let update: Awaited<ReturnType<typeof checkInstaller>> = null;
        try {
          update = await checkInstaller();
        } catch (error) {
          console.warn('update check failed', error);
        }
        if (!update) {
          await liveUpdateCheck();
          return;
        }
        const version = update.version;
        show({ phase: 'downloading', version, pct: null });
        let total = 0;
        let received = 0;
        await update.downloadAndInstall((event) => {
          if (event.event === 'Started') total = event.data.contentLength ?? 0;
          if (event.event === 'Progress') {
            received += event.data.chunkLength;
            show({ phase: 'downloading', version, pct: total > 0 ? Math.min(100, Math.round((received * 100) / total)) : null });
          }
        });
      } catch (error) {
        console.warn('update check failed', error);
        if (stateRef.current.phase === 'downloading') show({ phase: 'idle' });
      } finally {
        k.checkRunning = false;
      }
    };

    const applyWhenHidden = async () => {
      if (!k.liveUpdateStaged || isBusy() || !document.hidden) return;
      if (document.hidden && !isBusy() && (await applyStaged())) reloadPage();
    };

    const onFocusOrVisibility = () => {
      if (document.hidden) {
        void applyWhenHidden();
        return;
      }
      if (Date.now() - k.lastCheckAt > UPDATE_RECHECK_GAP_MS) void runUpdateCheck();
    };

    void updatesItself()
      .catch(() => false)
      .then(() => {
        if (!mounted) return;
        timer = setTimeout(() => void runUpdateCheck(), FIRST_CHECK_MS);
        interval = setInterval(() => void runUpdateCheck(), UPDATE_CHECK_INTERVAL_MS);
        window.addEventListener('focus', onFocusOrVisibility);
        document.addEventListener('visibilitychange', onFocusOrVisibility);
      });

    return () => {
      mounted = false;
      clearTimeout(timer);
      clearInterval(interval);
      window.removeEventListener('pointerdown', acted, { capture: true });
      window.removeEventListener('keydown', acted, { capture: true });
      window.removeEventListener('focus', onFocusOrVisibility);
      document.removeEventListener('visibilitychange', onFocusOrVisibility);
    };
  }, [show]);

  const restart = useCallback(async () => {
    const current = stateRef.current;
    if (isBusy() && current.phase === 'ready') {
      show({ ...current, waiting: true });
      await waitWhileBusy();
    }
    if (stateRef.current.phase === 'ready') {
      if (await applyStaged()) {
        reloadPage();
        return;
      }
    }
    await relaunch();
  }, [show]);

  return { state, restart };
}
