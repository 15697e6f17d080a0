import { Download } from 'lucide-react';
import { useState, type SyntheticEvent } from 'react';
import { playerCannotDecode } from '../../bridge/paths';

/** A media element's error codes for a file it read but cannot decode, or whose format it does not know. */
const MEDIA_ERR_DECODE = 3;
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;

/**
 * Whether the player cannot play the file at `src`: known beforehand by its format, or learnt
 * from the player's own error once it tried. `onError` goes on the media element.
 */
export function useCannotPlay(src: string): { cannotPlay: boolean; onError: (event: SyntheticEvent<HTMLMediaElement>) => void } {
  const [failed, setFailed] = useState<string | null>(null);
  const onError = (event: SyntheticEvent<HTMLMediaElement>) => {
    const element = event.currentTarget;
    // An element emptied of its source to give its pipeline back reports nothing here.
    const code = element.getAttribute('src') ? element.error?.code : undefined;
    if (code === MEDIA_ERR_DECODE || code === MEDIA_ERR_SRC_NOT_SUPPORTED) setFailed(src);
  };
  return { cannotPlay: failed === src || playerCannotDecode(src), onError };
}

/** Says so in place of a player that cannot play the file, which can still be saved. */
export function CannotPlay({ kind, src }: { kind: 'video' | 'audio'; src: string }) {
  return (
    <div className="cannot-play">
      <span className="muted">{kind === 'video' ? "Talvo can't play this video's format." : "Talvo can't play this sound's format."}</span>
      <a className="btn small" href={src} download>
        <Download size={14} aria-hidden="true" />
        Download
      </a>
    </div>
  );
}
