// axe-core in the page under test: its source comes from node_modules and is evaluated through
// the browser's debugging channel, so nothing is fetched and the page's script policy stays as it is.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const WCAG_21_AA = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

export interface AxeFinding {
  rule: string;
  targets: string[];
  summary: string;
}

/**
 * Waits until every animation that ends has ended (spinners run on), so colours are final. One held
 * still (reduced motion, or a window without focus) stays as it stands and is not waited for.
 */
export async function settle(page: Page): Promise<void> {
  await page.waitForFunction(() =>
    document
      .getAnimations()
      .filter((animation) => animation.effect?.getTiming().iterations !== Infinity)
      .every((animation) => animation.playState === 'finished' || animation.playState === 'paused'),
  );
}

/** The WCAG 2.1 A and AA violations axe finds on the page as it stands, labelled for the report. */
export async function axeViolations(page: Page, label: string): Promise<AxeFinding[]> {
  await settle(page);
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(AXE_SOURCE);
  const found = await page.evaluate(async (tags) => {
    const axe = (window as unknown as { axe: { run: (context: Document, options: object) => Promise<{ violations: any[] }> } }).axe;
    const result = await axe.run(document, { runOnly: { type: 'tag', values: tags }, resultTypes: ['violations'] });
    return result.violations.map((violation) => ({
      rule: violation.id as string,
      targets: violation.nodes.map((node: { target: unknown[] }) => node.target.join(' ')) as string[],
      summary: (violation.nodes[0]?.failureSummary ?? '') as string,
    }));
  }, WCAG_21_AA);
  return found.map((finding) => ({ ...finding, rule: `${label}: ${finding.rule}` }));
}

/** Switches the emulated system appearance and waits for the page's theme to follow it. */
export async function useScheme(page: Page, scheme: 'light' | 'dark'): Promise<void> {
  await page.emulateMedia({ colorScheme: scheme });
  await page.waitForFunction((wanted) => document.documentElement.dataset.theme === wanted, scheme);
}
