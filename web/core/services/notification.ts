import { invoke } from '../../bridge/invoke';
import { SERVICE_OPERATIONS } from './operations';

export type NotificationPermission = 'granted' | 'denied' | 'default';

function pagePermission(): NotificationPermission {
  return typeof Notification === 'undefined' ? 'default' : Notification.permission;
}

/** Whether the page may notify; the shell decides while the web view's own state is still undecided. */
export async function isPermissionGranted(): Promise<boolean> {
  const own = pagePermission();
  if (own !== 'default') return own === 'granted';
  return (await invoke<boolean>(SERVICE_OPERATIONS.notificationIsPermissionGranted, {})) === true;
}

/** Asks the user once. */
export function requestPermission(): Promise<NotificationPermission> {
  return invoke<NotificationPermission>(SERVICE_OPERATIONS.notificationRequestPermission, {});
}

/** Shows a system toast. */
export async function sendNotification(options: { title: string; body?: string }): Promise<void> {
  await invoke(SERVICE_OPERATIONS.notificationNotify, { title: options.title, body: options.body ?? '' });
}
