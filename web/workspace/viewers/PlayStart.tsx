import { Play } from 'lucide-react';

/**
 * Stands in for a player's own controls until it is first played. The web view's controls of a
 * player that has a source and has loaded nothing keep its main thread busy for as long as they
 * are on screen, and controls without a source cannot be played at all: so the player gets its
 * source, and its controls, from this button.
 */
export function PlayStart({ kind, onStart }: { kind: 'video' | 'audio'; onStart: () => void }) {
  return (
    <button type="button" className={`play-start ${kind}`} aria-label={kind === 'video' ? 'Play video' : 'Play sound'} onClick={onStart}>
      <Play size={kind === 'video' ? 22 : 16} aria-hidden="true" />
    </button>
  );
}
