import { CirclePlay } from 'lucide-react';
import { tutorialVideo } from '../../account/tutorial';
import { CloseButton, Modal } from './Modal';

const TITLE = 'How Talvo works';

/** Plays the walkthrough: embedded from a video site, as a file, or a note that it is coming. */
export function TutorialDialog({ onClose }: { onClose: () => void }) {
  const video = tutorialVideo();
  return (
    <Modal label={TITLE} className="tutorial-modal" onClose={onClose}>
      <div className="modal-head">
        <div className="modal-title">
          <h2>{TITLE}</h2>
          <p className="muted">
            Describe what you want, check the plan and its price, then run it. Watch it again any time from the play button at the top.
          </p>
        </div>
        <CloseButton onClose={onClose} />
      </div>
      <div className="tutorial-frame">
        {video?.kind === 'embed' ? (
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
