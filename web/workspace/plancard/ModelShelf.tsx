import { ArrowUpRight, Check, Laptop, Play, SlidersHorizontal, Sparkles } from 'lucide-react';
import { useState } from 'react';
import type { ModelCard } from '../../core/modelCards';
import { BrandMark, ModelMark } from '../../core/marks/BrandMark';
import { openExternal, webAddress } from '../../core/marks/openExternal';
import { cardPrice, creditsLabel, isLocalCard } from '../plan';

/** The picture at the top of a shelf card; a picture that fails to load becomes the model's mark. */
export function ModelHero({ card }: { card: ModelCard }) {
  const [failed, setFailed] = useState(false);
  return (
    <div className="hero">
      {card.thumbnail_url && !failed ? (
        <img className="thumb" src={card.thumbnail_url} alt="" loading="lazy" onError={() => setFailed(true)} />
      ) : (
        <div className="thumb tile">
          <ModelMark modelId={card.model_id} provider={card.provider} size={30} />
        </div>
      )}
      {card.recommended && (
        <span className="best">
          <Sparkles size={10} aria-hidden="true" />
          Best pick
        </span>
      )}
    </div>
  );
}

export interface ShelfCardProps {
  card: ModelCard;
  chosen: boolean;
  busy: boolean;
  waiting: boolean;
  onUse: () => void;
  onRun: () => void;
  onReview: () => void;
  /** Credits mode: a fal model's price is said in Talvo credits, as the run button says it. */
  credits?: boolean;
}

/** One candidate model on a step's shelf. */
export function ShelfCard({ card, chosen, busy, waiting, onUse, onRun, onReview, credits }: ShelfCardProps) {
  const local = isLocalCard(card);
  const price = credits === true && card.provider === 'fal' ? cardPrice(card) : null;
  const creditsText = price !== null ? creditsLabel(price, 0) : null;
  // Page addresses come from provider catalogues: only web addresses are offered.
  const page = webAddress(card.page_url);
  return (
    <article className={chosen ? 'card selected' : 'card'} role="listitem">
      <ModelHero card={card} />
      <div className="card-body">
        <div className="card-title">
          <span className="ellipsis" title={card.model_id}>
            {card.display_name}
          </span>
          {page !== null && (
            <button
              type="button"
              className="card-link"
              aria-label={`Open the page for ${card.display_name}`}
              title="Open model page"
              onClick={() => void openExternal(page).catch(() => undefined)}
            >
              <ArrowUpRight size={13} aria-hidden="true" />
            </button>
          )}
        </div>
        <div className="card-meta">
          <span className="provider-tag">
            {local ? <Laptop size={11} aria-hidden="true" /> : <BrandMark id={card.provider} size={11} />}
            {local ? 'this device' : card.provider}
          </span>
          <span
            className={card.price_label || local || creditsText ? 'price' : 'price unknown'}
            title={creditsText ?? card.price_label ?? 'See the model page for pricing'}
          >
            {local ? 'free' : (creditsText ?? card.price_label ?? 'see pricing')}
          </span>
        </div>
        <p className="desc">{card.description}</p>
        <div className="card-actions">
          {chosen ? (
            <span className="card-chosen">
              <Check size={12} aria-hidden="true" />
              Chosen
            </span>
          ) : (
            <button type="button" className="btn small" disabled={busy} onClick={onUse}>
              Use this
            </button>
          )}
          <span className="spacer" />
          <button
            type="button"
            className="btn icon ghost small"
            aria-label={`Run this step now with ${card.display_name}`}
            title="Run only this step now"
            disabled={busy || waiting}
            onClick={onRun}
          >
            <Play size={13} aria-hidden="true" />
          </button>
          {!local && (
            <button
              type="button"
              className="btn icon ghost small"
              aria-label={`Review settings for ${card.display_name}`}
              title="Review settings before running"
              disabled={busy || waiting}
              onClick={onReview}
            >
              <SlidersHorizontal size={13} aria-hidden="true" />
            </button>
          )}
        </div>
      </div>
    </article>
  );
}
