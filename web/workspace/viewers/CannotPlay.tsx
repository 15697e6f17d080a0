import { Download } from 'lucide-react';
import { useState, type SyntheticEvent } from 'react';
import { playerCannotDecode } from '../../bridge/paths';

/** A media element's error codes for a file it read but cannot decode, or whose format it does not know. */
const MEDIA_ERR_DECODE = 3;
const MEDIA_ERR_SRC_NOT_SUPPORTED = 4;

/**
 * Why a file is not played: its format is one the player has no decoder for (known by its name,
 * or by its first bytes once read), or it is of a format the player plays and the player could not
 * read it (a broken file, or one whose reading failed).
 */
export type CannotPlayReason = 'format' | 'file';

/**
 * Whether, and why, the player cannot play the file at `src`: known beforehand by its format,
 * learnt as its address was taken (`taken`, what reading it for the player came to), or from the
 * player's own error once it tried. `onError` goes on the media element.
 */
export function useCannotPlay(
  src: string,
  taken: CannotPlayReason | null = null,
): { cannotPlay: CannotPlayReason | null; onError: (event: SyntheticEvent<HTMLMediaElement>) => void } {
  const [failed, setFailed] = useState<string | null>(null);
  const onError = (event: SyntheticEvent<HTMLMediaElement>) => {
    const element = event.currentTarget;
    // An element emptied of its source to give its pipeline back reports nothing here.
    const code = element.getAttribute('src') ? element.error?.code : undefined;
    if (code === MEDIA_ERR_DECODE || code === MEDIA_ERR_SRC_NOT_SUPPORTED) setFailed(src);
  };
  return { cannotPlay: undecodedFormat(src) ?? taken ?? (failed === src ? 'file' : null), onError };
}

/** 'format' when the player has no decoder for the format of the file at `src`, by its name; known before anything is read. */
export function undecodedFormat(src: string): 'format' | null {
  return playerCannotDecode(src) ? 'format' : null;
}

const SAID: Record<CannotPlayReason, Record<'video' | 'audio', string>> = {
  format: { video: "Talvo can't play this video's format.", audio: "Talvo can't play this sound's format." },
  file: { video: 'Talvo could not read this video file.', audio: 'Talvo could not read this sound file.' },
};

/** Says so in place of a player that cannot play the file, which can still be saved. */
export function CannotPlay({ kind, src, reason }: { kind: 'video' | 'audio'; src: string; reason: CannotPlayReason }) {
  return (
    <div className="cannot-play">
      <span className="muted">{SAID[reason][kind]}</span>
      <a className="btn small" href={src} download>
        <Download size={14} aria-hidden="true" />
        Download
      </a>
    </div>
  );
}
