import { Monitor, Moon, Sun, type LucideIcon } from 'lucide-react';
import { useRef, type KeyboardEvent } from 'react';
import type { ThemeMode } from '../../core/theme';

const MODES: readonly { mode: ThemeMode; label: string; Icon: LucideIcon }[] = [
  { mode: 'system', label: 'Match system', Icon: Monitor },
  { mode: 'light', label: 'Light', Icon: Sun },
  { mode: 'dark', label: 'Dark', Icon: Moon },
];

// Arrow keys step through the modes, wrapping at either end.
const STEPS: Readonly<Record<string, number>> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

/**
 * Match the system, light or dark, as three icon radios: one Tab stop (the chosen mode), and the
 * arrow keys move to the next mode and choose it.
 */
export function AppearanceSwitch({ mode, onChange }: { mode: ThemeMode; onChange: (mode: ThemeMode) => void }) {
  const group = useRef<HTMLDivElement>(null);
  const chosen = Math.max(
    0,
    MODES.findIndex((entry) => entry.mode === mode),
  );
  const onKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const step = STEPS[event.key];
    if (step === undefined) return;
    event.preventDefault();
    const radios = [...(group.current?.querySelectorAll<HTMLElement>('[role="radio"]') ?? [])];
    const at = radios.indexOf(event.target as HTMLElement);
    const next = ((at < 0 ? chosen : at) + step + MODES.length) % MODES.length;
    radios[next]?.focus();
    onChange(MODES[next]!.mode);
  };
  return (
    <div className="segmented" role="radiogroup" aria-label="Appearance" ref={group} onKeyDown={onKey}>
      {MODES.map(({ mode: value, label, Icon }, index) => (
        <button
          key={value}
          type="button"
          role="radio"
          aria-checked={value === mode}
          tabIndex={index === chosen ? 0 : -1}
          title={label}
          className={`seg${value === mode ? ' on' : ''}`}
          onClick={() => onChange(value)}
        >
          <Icon size={14} aria-hidden="true" />
        </button>
      ))}
    </div>
  );
}
