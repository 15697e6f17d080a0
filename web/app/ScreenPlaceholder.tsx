import type { ReactNode } from 'react';
import { LogoMark } from '../account/LogoMark';

/** The frame of a screen that is still to be built: its name and a line about the account. */
export function ScreenPlaceholder({ screen, title, detail, children }: { screen: string; title: string; detail?: string; children?: ReactNode }) {
  return (
    <main className="screen-placeholder" data-screen={screen}>
      <div className="logo-mark big">
        <LogoMark size={24} />
      </div>
      <h1>{title}</h1>
      {detail && <p className="muted">{detail}</p>}
      {children}
    </main>
  );
}
