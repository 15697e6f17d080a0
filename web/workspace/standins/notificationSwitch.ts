// The providers dialog's job-notice switch until job notices are part of the page: the switch
// stays hidden because nothing can be asked yet.

export function notificationsOn(): boolean {
  return false;
}

export function setNotificationsOn(_on: boolean): void {}

export function canAskNotifications(): Promise<boolean> {
  return Promise.resolve(false);
}

export function askNotificationPermission(): Promise<void> {
  return Promise.resolve();
}
