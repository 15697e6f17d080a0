// Names of the shell's own operations that the page calls through the command channel.
export const SHELL_OPERATIONS = {
  dialogOpen: 'dialog.open',
  openerOpenUrl: 'opener.open_url',
  notificationIsPermissionGranted: 'notification.is_permission_granted',
  notificationRequestPermission: 'notification.request_permission',
  notificationNotify: 'notification.notify',
  processRestart: 'process.restart',
  updaterCheck: 'updater.check',
  updaterDownloadAndInstall: 'updater.download_and_install',
} as const;
