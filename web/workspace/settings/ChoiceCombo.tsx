import { useEffect, useId, useRef, useState, type KeyboardEvent } from 'react';
import { useLatest } from '../../core/latest';
import type { FieldPresentation } from '../../catalogue/fieldPresentation';
import { choiceKey } from './settingsEdits';

export interface ChoiceComboProps {
  ui: FieldPresentation;
  value: unknown;
  onChange: (value: unknown) => void;
}

const MAX_MATCHES = 8;
const BLUR_GRACE_MS = 150;

/**
 * A searchable list of choices, which also takes typed text when the field allows it. The arrow
 * keys walk the matches while the focus stays in the input (the active match is its
 * aria-activedescendant); Enter takes the active match, else the first.
 */
export function ChoiceCombo({ ui, value, onChange }: ChoiceComboProps) {
  const [query, setQuery] = useState<string | null>(null);
  const [active, setActive] = useState(-1);
  const listId = useId();
  // The blur's timer reads the query as it stands when it fires.
  const queryRef = useLatest(query);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (blurTimer.current) clearTimeout(blurTimer.current);
    },
    [],
  );

  const valueKey = value === null || value === undefined || value === '' ? null : choiceKey(value);
  const shown = valueKey === null ? '' : (ui.choices.find((choice) => choiceKey(choice.value) === valueKey)?.label ?? valueKey);
  const needle = query?.toLowerCase() ?? null;
  const matches =
    needle === null
      ? []
      : ui.choices.filter((choice) => choice.label.toLowerCase().includes(needle) || choiceKey(choice.value).toLowerCase() === needle).slice(0, MAX_MATCHES);

  const open = matches.length > 0;
  const optionId = (at: number) => `${listId}-${at}`;

  const search = (text: string | null) => {
    setQuery(text);
    setActive(-1);
  };

  const report = (next: unknown) => {
    onChange(next);
    search(null);
  };

  // Visual focus moves within the list; the caret stays in the input.
  const move = (event: KeyboardEvent<HTMLInputElement>, to: (count: number) => number) => {
    event.preventDefault();
    if (!open) {
      // A closed list opens on every choice, as the field is typed from scratch.
      const all = ui.choices.slice(0, MAX_MATCHES).length;
      if (all === 0) return;
      setQuery('');
      setActive(to(all));
      return;
    }
    setActive(to(matches.length));
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'ArrowDown') {
      move(event, (count) => (active + 1 >= count || !open ? 0 : active + 1));
    } else if (event.key === 'ArrowUp') {
      move(event, (count) => (active <= 0 || !open ? count - 1 : active - 1));
    } else if ((event.key === 'Home' || event.key === 'End') && open && active >= 0) {
      // While a match is active Home and End go to the first and last; else they move the caret.
      move(event, (count) => (event.key === 'Home' ? 0 : count - 1));
    } else if (event.key === 'Enter') {
      event.preventDefault();
      const typed = query?.trim() ?? '';
      const chosen = matches[active] ?? matches[0];
      if (chosen) report(chosen.value);
      else if (ui.free && typed !== '') report(typed);
    } else if (event.key === 'Escape' && query !== null) {
      // Only the list closes; a dialog around the field stays open.
      event.preventDefault();
      search(null);
    }
  };

  useEffect(() => {
    if (active >= 0) document.getElementById(optionId(active))?.scrollIntoView?.({ block: 'nearest' });
  });

  return (
    <div className="combo">
      <input
        type="text"
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={open && active >= 0 ? optionId(active) : undefined}
        aria-label={ui.label}
        placeholder="Type to search"
        value={query ?? shown}
        onFocus={(event) => event.currentTarget.select()}
        onChange={(event) => search(event.target.value)}
        onKeyDown={onKeyDown}
        onBlur={() => {
          blurTimer.current = setTimeout(() => {
            const typed = queryRef.current?.trim() ?? '';
            if (queryRef.current !== null && ui.free && typed !== '') onChange(typed);
            search(null);
          }, BLUR_GRACE_MS);
        }}
      />
      {open && (
        <ul className="combo-list" role="listbox" id={listId} aria-label={ui.label}>
          {matches.map((choice, at) => (
            <li
              key={choiceKey(choice.value)}
              id={optionId(at)}
              role="option"
              className={at === active ? 'active' : undefined}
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
