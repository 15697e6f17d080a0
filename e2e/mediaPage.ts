// A bridge page that serves the small media files of e2e/fixtures/media (made by make-clips.sh
// there) and offers `clip(name, slot)` to turn one into a tool input.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { ROOT } from './harness';
import { openBridgePage, type TalvoSession } from './session';

const CLIPS = join(ROOT, 'e2e', 'fixtures', 'media');

export type ClipInput = { blob: Blob; name: string; kind: string; slot: string | null };
export type ClipHelper = { clip(name: string, slot?: string | null): Promise<ClipInput> };

export async function openMediaPage(session: TalvoSession): Promise<Page> {
  const page = await openBridgePage(session);
  await page.route('**/__clips/*', (route) =>
    route.fulfill({
      status: 200,
      contentType: 'application/octet-stream',
      body: readFileSync(join(CLIPS, new URL(route.request().url()).pathname.split('/').pop()!)),
    }),
  );
  await page.evaluate(() => {
    (window as unknown as Record<string, unknown>).clip = async (name: string, slot: string | null = null) => {
      const blob = await (await fetch(`/__clips/${name}`)).blob();
      const ext = name.split('.').pop()!;
      const kind = ['mp4', 'webm'].includes(ext) ? 'video' : ['mp3', 'wav', 'aiff'].includes(ext) ? 'audio' : 'image';
      return { blob, name: `00000000000000aa.${ext}`, kind, slot };
    };
  });
  return page;
}
