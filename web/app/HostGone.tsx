import { PlugZap } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { hostGoneText, hostLost, onHostLink } from '../bridge/hostLink';
import { invoke } from '../bridge/invoke';
import { holdFocus } from '../core/dialogs/heldFocus';
import './hostGone.css';

/** How often a page whose program is gone asks whether it is back. */
const HOST_RETRY_MS = 2000;

/**
 * Covers the page while its program is gone and asks again until it answers; then reloads, so
 * the page starts from what the program holds now rather than from what it last saw.
 */
const reloadPage = () => window.location.reload();

const stayPut = () => undefined;

export function HostGone({ reload = reloadPage }: { reload?: () => void }) {
  const [lost, setLost] = useState(hostLost);
  const overlay = useRef<HTMLDivElement>(null);
  useEffect(
    () =>
      onHostLink((now) => {
        setLost(now);
        if (!now) reload();
      }),
    [reload],
  );
  useEffect(() => {
    if (!lost) return;
    // Any answer, even a refusal, means the program is back; the link's listener reloads.
    const timer = window.setInterval(() => void invoke('ota_info').catch(() => undefined), HOST_RETRY_MS);
    return () => window.clearInterval(timer);
  }, [lost]);
  // Nothing behind the overlay can be reached, typed into or read out while the program is gone;
  // the focus goes back where it was if the page is still here when the program is back.
  useEffect(() => {
    const frame = overlay.current;
    if (!lost || !frame) return;
    return holdFocus(frame, { start: 'control', aboveAll: true, onEscape: stayPut });
  }, [lost]);
  if (!lost) return null;
  return (
    <div ref={overlay} className="host-gone" role="alert" tabIndex={-1} data-above-dialogs="">
      <div className="host-gone-card">
        <PlugZap size={22} aria-hidden="true" />
        <p>{hostGoneText()}</p>
      </div>
    </div>
  );
}
