// The tutorial after onboarding: a per-user flag that makes the workspace open it once, and the
// reader of the walkthrough's link that tells the dialog what to play.
import { MAKER_SITE_ORIGIN, TUTORIAL_VIDEO_LINK } from '../core/siteAddresses';
import { readStored, removeStored, writeStored } from '../core/storage';

export const tutorialDueKey = (userId: string) => `talvo:tutorial-due:${userId}`;

export function markTutorialDue(userId: string): void {
  writeStored(tutorialDueKey(userId), '1');
}

/** True after `markTutorialDue` until `clearTutorialDue`. */
export function tutorialDue(userId: string): boolean {
  return readStored(tutorialDueKey(userId)) === '1';
}

export function clearTutorialDue(userId: string): void {
  removeStored(tutorialDueKey(userId));
}

export interface TutorialVideo {
  kind: 'embed' | 'file';
  url: string;
}

const YOUTUBE_SHORT_HOST = 'youtu.be';
const YOUTUBE_HOST = 'youtube.com';
const YOUTUBE_EMBED = 'https://www.youtube-nocookie.com/embed/';
const VIMEO_HOST = 'vimeo.com';
const VIMEO_PLAYER_HOST = 'player.vimeo.com';
const VIMEO_EMBED = 'https://player.vimeo.com/video/';

const YOUTUBE_ID = /^[A-Za-z0-9_-]{6,20}$/;

function youtubeId(url: URL, host: string): string | null {
  if (host === YOUTUBE_SHORT_HOST) return url.pathname.slice(1);
  if (host !== YOUTUBE_HOST) return null;
  // A `v` that is present decides, even when it is empty.
  if (url.searchParams.has('v')) return url.searchParams.get('v');
  const [, first, second] = url.pathname.split('/');
  return (first === 'embed' || first === 'shorts') && second !== undefined ? second : null;
}

function vimeoId(url: URL, host: string): string | null {
  if (host === VIMEO_HOST) return /^\/(\d+)/.exec(url.pathname)?.[1] ?? null;
  if (host === VIMEO_PLAYER_HOST) return /^\/video\/(\d+)/.exec(url.pathname)?.[1] ?? null;
  return null;
}

/** What the tutorial dialog plays for a link: an embedded player, a plain video file, or nothing. */
export function tutorialVideo(link: string = TUTORIAL_VIDEO_LINK): TutorialVideo | null {
  if (!link) return null;
  let url: URL;
  try {
    url = new URL(link, MAKER_SITE_ORIGIN);
  } catch {
    return null;
  }
  const host = url.hostname.replace(/^(?:www|m)\./, '');
  const youtube = youtubeId(url, host);
  if (youtube !== null && YOUTUBE_ID.test(youtube)) {
    return { kind: 'embed', url: `${YOUTUBE_EMBED}${youtube}?autoplay=1&rel=0` };
  }
  const vimeo = vimeoId(url, host);
  if (vimeo !== null) return { kind: 'embed', url: `${VIMEO_EMBED}${vimeo}?autoplay=1` };
  return { kind: 'file', url: link };
}
