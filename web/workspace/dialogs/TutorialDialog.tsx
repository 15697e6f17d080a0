import { CirclePlay, WifiOff } from 'lucide-react';
import { useEffect, useState } from 'react';
import { tutorialVideo } from '../../account/tutorial';
import { openExternal } from '../../core/marks/openExternal';
import { TUTORIAL_VIDEO_LINK } from '../../core/siteAddresses';
import { CloseButton, Modal } from '../../core/dialogs/Modal';
import './dialogs.css';

const TITLE = 'How Talvo works';

/**
 * Whether the embedded player's site answers. A frame that cannot load shows no event a page can
 * read, so the player's own address is asked first; offline, the dialog shows the link instead.
 */
function usePlayerReachable(url: string | null): boolean {
  const [reachable, setReachable] = useState(navigator.onLine);
  useEffect(() => {
    if (url === null || !navigator.onLine) return;
    const controller = new AbortController();
    fetch(url, { mode: 'no-cors', cache: 'no-store', credentials: 'omit', signal: controller.signal }).then(
      () => undefined,
      () => {
        if (!controller.signal.aborted) setReachable(false);
      },
    );
    return () => controller.abort();
  }, [url]);
  return reachable;
}

/** Plays the walkthrough: embedded from a video site, as a file, or a note that it is coming. */
export function TutorialDialog({ onClose }: { onClose: () => void }) {
  const video = tutorialVideo();
  const reachable = usePlayerReachable(video?.kind === 'embed' ? video.url : null);
  return (
    <Modal label={TITLE} className="tutorial-modal" onClose={onClose}>
      <div className="modal-head">
        <div className="modal-title">
          <h2>{TITLE}</h2>
          <p className="muted">Describe what you want, check the plan and its price, then run it. Watch it again any time from the play button at the top.</p>
        </div>
        <CloseButton onClose={onClose} />
      </div>
      <div className="tutorial-frame">
        {video?.kind === 'embed' && reachable === false ? (
          <div className="tutorial-soon" role="status">
            <WifiOff size={28} aria-hidden="true" />
            <span>The video can't load right now. Check your connection, or watch it on the web.</span>
            <button
              type="button"
              className="btn link tutorial-link"
              title={TUTORIAL_VIDEO_LINK}
              onClick={() => void openExternal(TUTORIAL_VIDEO_LINK).catch(() => undefined)}
            >
              Watch it on the web
            </button>
          </div>
        ) : video?.kind === 'embed' ? (
          <iframe
            src={video.url}
            title={TITLE}
            allow="autoplay; fullscreen; picture-in-picture; encrypted-media"
            referrerPolicy="strict-origin-when-cross-origin"
            allowFullScreen
          />
        ) : video?.kind === 'file' ? (
          <video src={video.url} controls autoPlay playsInline preload="metadata" />
        ) : (
          <div className="tutorial-soon">
            <CirclePlay size={28} aria-hidden="true" />
            <span>The walkthrough is coming soon.</span>
          </div>
        )}
      </div>
      <div className="modal-foot">
        <button type="button" className="btn primary" onClick={onClose}>
          Got it
        </button>
      </div>
    </Modal>
  );
}
