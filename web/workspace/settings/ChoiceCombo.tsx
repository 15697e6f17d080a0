import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import type { FieldPresentation } from '../../catalogue/fieldPresentation';
import { choiceKey } from './settingsEdits';

export interface ChoiceComboProps {
  ui: FieldPresentation;
  value: unknown;
  onChange: (value: unknown) => void;
}

const MAX_MATCHES = 8;
const BLUR_GRACE_MS = 150;

/** A searchable list of choices, which also takes typed text when the field allows it. */
export function ChoiceCombo({ ui, value, onChange }: ChoiceComboProps) {
  const [query, setQuery] = useState<string | null>(null);
  const queryRef = useRef<string | null>(null);
  queryRef.current = query;
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (blurTimer.current) clearTimeout(blurTimer.current);
  }, []);

  const valueKey = value === null || value === undefined || value === '' ? null : choiceKey(value);
  const shown = valueKey === null ? '' : (ui.choices.find((choice) => choiceKey(choice.value) === valueKey)?.label ?? valueKey);
  const needle = query?.toLowerCase() ?? null;
  const matches =
    needle === null
      ? []
      : ui.choices
          .filter((choice) => choice.label.toLowerCase().includes(needle) || choiceKey(choice.value).toLowerCase() === needle)
          .slice(0, MAX_MATCHES);

  const report = (next: unknown) => {
    onChange(next);
    setQuery(null);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      const typed = query?.trim() ?? '';
      if (matches[0]) report(matches[0].value);
      else if (ui.free && typed !== '') report(typed);
    } else if (event.key === 'Escape') {
      setQuery(null);
    }
  };

  return (
    <div className="combo">
      <input
        type="text"
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={matches.length > 0}
        aria-label={ui.label}
        placeholder="Type to search"
        value={query ?? shown}
        onFocus={() => setQuery('')}
        onChange={(event) => setQuery(event.target.value)}
        onKeyDown={onKeyDown}
        onBlur={() => {
          blurTimer.current = setTimeout(() => {
            const typed = queryRef.current?.trim() ?? '';
            if (queryRef.current !== null && ui.free && typed !== '') onChange(typed);
            setQuery(null);
          }, BLUR_GRACE_MS);
        }}
      />
      {matches.length > 0 && (
        <ul className="combo-list" role="listbox">
          {matches.map((choice) => (
            <li
              key={choiceKey(choice.value)}
              role="option"
              aria-selected={choiceKey(choice.value) === valueKey}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => report(choice.value)}
            >
              {choice.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
