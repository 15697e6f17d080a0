// System notices about jobs that end while the user is elsewhere: the on/off switch, the one-time
// permission request, when a notice may show, and the texts of the job notices.
import { readStored, writeStored } from '../core/storage';

type NotificationService = typeof import('../core/services/notification');

export type NoticeKind = 'job' | 'step';

const NOTIFY_KEY = 'talvo.notify';
const ASKED_KEY = 'talvo.notify.asked';

/** Step notices of a long job come at most this often. */
export const STEP_NOTICE_GAP_MS = 45000;

const BODY_LIMIT = 140;
const BODY_CUT = 137;

let lastShownAt = 0;
let service: Promise<NotificationService> | null = null;

function notificationService(): Promise<NotificationService> {
  service ??= import('../core/services/notification').catch((failure: unknown) => {
    service = null;
    throw failure;
  });
  return service;
}

export function notificationsOn(): boolean {
  return readStored(NOTIFY_KEY) !== 'off';
}

export function setNotificationsOn(on: boolean): void {
  writeStored(NOTIFY_KEY, on ? 'on' : 'off');
}

export async function notificationsGranted(): Promise<boolean> {
  try {
    return (await (await notificationService()).isPermissionGranted()) === true;
  } catch {
    return false;
  }
}

/** Whether the permission question can be asked at all; the switch shows only then. */
export async function canAskNotifications(): Promise<boolean> {
  try {
    await (await notificationService()).isPermissionGranted();
    return true;
  } catch {
    return false;
  }
}

/** Asks the user for permission once per installation, even when they decline. */
export async function askNotificationPermission(): Promise<void> {
  if (!notificationsOn() || readStored(ASKED_KEY) !== null) return;
  if (!(await canAskNotifications()) || (await notificationsGranted())) return;
  writeStored(ASKED_KEY, '1');
  try {
    await (await notificationService()).requestPermission();
  } catch {
    // Declined or unavailable: notices simply do not show.
  }
}

export function appInBackground(): boolean {
  return document.visibilityState !== 'visible' || !document.hasFocus();
}

/** Shows a system notice when the user is elsewhere; a notice that may not show now is dropped. */
export async function notifyUser(title: string, body: string, kind: NoticeKind = 'job'): Promise<void> {
  if (!notificationsOn() || !appInBackground()) return;
  const tooSoon = () => kind === 'step' && Date.now() - lastShownAt < STEP_NOTICE_GAP_MS;
  if (tooSoon()) return;
  // Asked again after the permission question: another notice may have shown meanwhile.
  if (!(await notificationsGranted()) || tooSoon()) return;
  lastShownAt = Date.now();
  try {
    await (await notificationService()).sendNotification({ title, body });
  } catch {
    // The worst outcome is a notice that does not show.
  }
}

function noticeBody(text: string | null): string {
  const flat = (text ?? '').replace(/\s+/gu, ' ').trim();
  return flat.length > BODY_LIMIT ? `${flat.slice(0, BODY_CUT)}…` : flat;
}

/** The title and body of the notice for a turn's final status, or null when none is due. */
export function notificationText(status: string, text: string | null): { title: string; body: string } | null {
  const body = noticeBody(text);
  switch (status) {
    case 'done':
      return { title: 'Your Talvo job is done', body: body || 'Open Talvo to see the result.' };
    case 'awaiting_input':
      return { title: 'Talvo needs your answer', body: body || 'Open Talvo to answer and keep the job going.' };
    case 'awaiting_approval':
      return { title: 'Your plan is ready', body: 'Open Talvo to check the steps and the price, then run it.' };
    case 'failed':
      return { title: 'A Talvo job stopped', body: body || 'Open Talvo to see what happened and try again.' };
    case 'capped':
      return { title: 'A Talvo job paused', body: 'It reached the amount you approved. Open Talvo to continue.' };
    default:
      return null;
  }
}

/** Forgets when the last notice showed; for tests. */
export function resetNoticeClock(): void {
  lastShownAt = 0;
}
