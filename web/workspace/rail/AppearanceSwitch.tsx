import { Monitor, Moon, Sun, type LucideIcon } from 'lucide-react';
import type { ThemeMode } from '../../core/theme';

const MODES: readonly { mode: ThemeMode; label: string; Icon: LucideIcon }[] = [
  { mode: 'system', label: 'Match system', Icon: Monitor },
  { mode: 'light', label: 'Light', Icon: Sun },
  { mode: 'dark', label: 'Dark', Icon: Moon },
];

/** Match the system, light or dark, as three icon radios. */
export function AppearanceSwitch({ mode, onChange }: { mode: ThemeMode; onChange: (mode: ThemeMode) => void }) {
  return (
    <div className="segmented" role="radiogroup" aria-label="Appearance">
      {MODES.map(({ mode: value, label, Icon }) => (
        <button
          key={value}
          type="button"
          role="radio"
          aria-checked={value === mode}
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
