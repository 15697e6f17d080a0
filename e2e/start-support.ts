// Helpers of the start-up end-to-end tests.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { expect } from 'vitest';
import { ARTIFACTS, type TalvoServer } from './harness';

/** A still picture: entrances finished, endless animations at rest. */
export async function stillShot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`), animations: 'disabled' });
}

/**
 * Onboarding ignores a move for 450 ms after the last one (a double click moves one step), and
 * time is all that ends it. Called once the new step is on screen, so the move's click came
 * before: a click after this is always taken, however fast or slow the machine.
 */
export async function pastOnboardingStepGuard(page: Page): Promise<void> {
  await page.waitForTimeout(500);
}

/** The two grounds of each appearance, as the browser reports their colours. */
const GROUNDS = {
  surface: { light: 'rgb(255, 255, 255)', dark: 'rgb(20, 20, 22)' },
  bg: { light: 'rgb(246, 246, 247)', dark: 'rgb(13, 13, 15)' },
} as const;

/**
 * What a picture of a view in one appearance stands for, checked: the page has taken that
 * appearance, the view is drawn on its ground, and it lies inside the window from side to side.
 * The appearance follows the system's colour scheme by an event, so the check waits for it.
 */
export async function expectLook(page: Page, selector: string, scheme: 'light' | 'dark', ground: keyof typeof GROUNDS = 'surface'): Promise<void> {
  const look = () =>
    page
      .locator(selector)
      .first()
      .evaluate((el) => {
        const box = el.getBoundingClientRect();
        const inside = box.width > 0 && box.left >= 0 && box.right <= window.innerWidth;
        return { theme: document.documentElement.dataset.theme, ground: getComputedStyle(el).backgroundColor, inside };
      });
  await expect.poll(look).toEqual({ theme: scheme, ground: GROUNDS[ground][scheme], inside: true });
}

/** A still picture in each colour scheme, named `{name}-light` and `{name}-dark`; the page is left light. */
export async function schemeShots(page: Page, name: string): Promise<void> {
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: 'reduce' });
    await stillShot(page, `${name}-${scheme}`);
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

/** What a command answers in this build: whether it succeeded, and its answer or failure as text. */
export async function commandAnswer(server: TalvoServer, command: string, args: Record<string, unknown> = {}): Promise<{ ok: boolean; text: string }> {
  return server.call(command, args).then(
    (answer) => ({ ok: true, text: JSON.stringify(answer) }),
    (failure: unknown) => ({ ok: false, text: String(failure) }),
  );
}
