import { Sparkles } from 'lucide-react';
import './reply.css';

export interface SuggestionChipsProps {
  items: readonly string[];
  disabled: boolean;
  onPick: (text: string) => void;
}

export function SuggestionChips({ items, disabled, onPick }: SuggestionChipsProps) {
  if (items.length === 0) return null;
  return (
    <div className="suggestions">
      {items.map((item) => (
        <button key={item} type="button" className="suggestion" disabled={disabled} onClick={() => onPick(item)}>
          <Sparkles size={12} aria-hidden="true" />
          {item}
        </button>
      ))}
    </div>
  );
}
