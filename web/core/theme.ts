import { useLayoutEffect, useState } from 'react';
import { readStored, writeStored } from './storage';

export type ThemeMode = 'light' | 'dark' | 'system';
export type Appearance = 'light' | 'dark';

export const THEME_KEY = 'talvo.theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

function readThemeMode(): ThemeMode {
  const stored = readStored(THEME_KEY);
  return stored === 'light' || stored === 'dark' || stored === 'system' ? stored : 'system';
}

function systemQuery(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
}

function appearanceFor(mode: ThemeMode, query: MediaQueryList | null = systemQuery()): Appearance {
  if (mode !== 'system') return mode;
  return query?.matches ? 'dark' : 'light';
}

/** The appearance preference; applies it to the page and follows the system's scheme live. */
export function useTheme(): { mode: ThemeMode; setMode: (mode: ThemeMode) => void } {
  const [mode, setMode] = useState<ThemeMode>(readThemeMode);

  // Applied before the browser paints, so a dark page never flashes light.
  useLayoutEffect(() => {
    const query = systemQuery();
    const apply = () => document.documentElement.setAttribute('data-theme', appearanceFor(mode, query));
    apply();
    query?.addEventListener('change', apply);
    writeStored(THEME_KEY, mode);
    return () => query?.removeEventListener('change', apply);
  }, [mode]);

  return { mode, setMode };
}
