// Job notifications and read-aloud are not part of the page yet; the workspace already calls
// them by these names, and they do nothing until they are.

export type NoticeKind = 'job' | 'step';

export function notifyUser(_title: string, _body: string, _kind: NoticeKind): void {}

/** The title and body of the notice for a finished turn, or null when none is due. */
export function notificationText(_status: string, _reply: string | null): { title: string; body: string } | null {
  return null;
}

export function askNotificationPermission(): Promise<void> {
  return Promise.resolve();
}

/** Whether replies are read aloud. */
export function readsAloud(): boolean {
  return false;
}

export function speakText(_text: string): void {}
