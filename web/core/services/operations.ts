// Names of the shell services' operations behind the page's dialog, opener, notification,
// process and updater clients (the HTTP bridge's and the save dialog's are the bridge's own).
export const SERVICE_OPERATIONS = {
  dialogOpen: 'plugin:dialog|open',
  openerOpenUrl: 'plugin:opener|open_url',
  notificationIsPermissionGranted: 'plugin:notification|is_permission_granted',
  notificationRequestPermission: 'plugin:notification|request_permission',
  notificationNotify: 'plugin:notification|notify',
  processRestart: 'plugin:process|restart',
  updaterCheck: 'plugin:updater|check',
  updaterDownload: 'plugin:updater|download',
  updaterInstall: 'plugin:updater|install',
} as const;
