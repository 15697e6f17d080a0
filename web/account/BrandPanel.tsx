import { BrandMark } from '../core/marks/BrandMark';
import { portraitPlaceholder, productPlaceholder } from '../core/placeholders';
import './BrandPanel.css';

// Drawn once: the pictures do not change while the page lives.
const EDIT_BEFORE = productPlaceholder(30, 'hsl(28,22%,68%)');
const EDIT_AFTER = productPlaceholder(190, 'hsl(176,70%,46%)');
const PORTRAIT = portraitPlaceholder();
const BARS = Array.from({ length: 22 }, (_, i) => (i * 83) % 900);
const FACES = ['front', 'back', 'right', 'left', 'top', 'bottom'] as const;
const COPY = 'Describe it once. Talvo plans the steps, picks the best AI model for each and makes it. Your first runs are free, no AI accounts needed.';
// Without the service there is no included agent and no free runs: models run on the user's own keys.
const PREVIEW_COPY = 'Describe it once. Talvo plans the steps, picks an AI model for each and makes it on your own fal or Replicate key.';

function Caption({ brand, label }: { brand: string; label: string }) {
  return (
    <span className="tile-cap">
      <BrandMark id={brand} size={13} />
      {` ${label}`}
    </span>
  );
}

/** The decorative side of the sign-in screen: what Talvo makes, in four small moving tiles. */
export function BrandPanel({ preview = false }: { preview?: boolean }) {
  return (
    <div className="brand-panel" aria-hidden="true">
      <span />
      <div className="mosaic">
        <div className="tile tile-edit">
          <img src={EDIT_BEFORE} alt="" />
          <span className="wipe-frame">
            <img className="wipe" src={EDIT_AFTER} alt="" />
          </span>
          <Caption brand="nanobanana" label="Edit" />
        </div>
        <div className="tile tile-voice">
          <div className="bars">
            {BARS.map((delay, i) => (
              <i key={i} style={{ animationDelay: `${delay}ms` }} />
            ))}
          </div>
          <Caption brand="elevenlabs" label="Voice" />
        </div>
        <div className="tile tile-video">
          <img src={PORTRAIT} alt="" />
          <span className="rec-dot" />
          <Caption brand="kling" label="Animate" />
        </div>
        <div className="tile tile-3d">
          <div className="cube">
            {FACES.map((face) => (
              <span key={face} className={`face ${face}`} />
            ))}
          </div>
          <Caption brand="hunyuan" label="3D" />
        </div>
      </div>
      <div className="brand-copy">
        <h2>Videos, images and voiceovers from one request.</h2>
        <p>{preview ? PREVIEW_COPY : COPY}</p>
      </div>
    </div>
  );
}
