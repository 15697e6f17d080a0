// The composer's read-aloud switch.
import { Volume2, VolumeX } from 'lucide-react';

export function SpeakToggle({ on, onToggle }: { on: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      className={on ? 'btn icon ghost speak-btn on' : 'btn icon ghost speak-btn'}
      aria-pressed={on}
      title={on ? 'Replies are read aloud. Click to stop.' : "Read the agent's replies aloud"}
      aria-label={on ? 'Stop reading replies aloud' : 'Read replies aloud'}
      onClick={onToggle}
    >
      {on ? <Volume2 size={16} aria-hidden="true" /> : <VolumeX size={16} aria-hidden="true" />}
    </button>
  );
}
