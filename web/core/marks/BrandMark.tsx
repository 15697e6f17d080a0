import { Laptop } from 'lucide-react';
import { BRAND_ART } from './brandArt';
import { brandOf } from './brands';
import './marks.css';

export interface BrandMarkProps {
  id: string;
  size?: number;
  className?: string;
  title?: string;
}

/** The mark of a model maker or provider; an unknown id gets its first letter. */
export function BrandMark({ id, size = 16, className, title }: BrandMarkProps) {
  const art = BRAND_ART[id];
  const box = { width: size, height: size };
  if (art === undefined) {
    return (
      // The letter is drawn by the stylesheet: it stands in for a logo and is no text to read or to name a control by.
      <span
        className={`brand fallback ${className ?? ''}`}
        style={{ ...box, fontSize: size * 0.6 }}
        title={title ?? id}
        data-letter={id.charAt(0).toUpperCase()}
      />
    );
  }
  return (
    <span className={`brand ${className ?? ''}`} style={{ ...box, fontSize: size }} title={title ?? id}>
      <svg viewBox="0 0 24 24" width={size} height={size} aria-hidden="true">
        {art}
      </svg>
    </span>
  );
}

/** A model's mark: its maker's brand, or the device for tools that run here. */
export function ModelMark({ modelId, provider, size }: { modelId: string; provider: string; size: number }) {
  if (provider === 'local') return <Laptop size={size} aria-label="On this device" />;
  return <BrandMark id={brandOf(modelId, provider)} size={size} />;
}
