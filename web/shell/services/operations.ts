// Names of the shell's own operations that the page calls through the command channel.
export const SHELL_OPERATIONS = {
  dialogOpen: 'plugin:dialog|open',
  openerOpenUrl: 'plugin:opener|open_url',
  notificationIsPermissionGranted: 'plugin:notification|is_permission_granted',
  notificationRequestPermission: 'plugin:notification|request_permission',
  notificationNotify: 'plugin:notification|notify',
  processRestart: 'plugin:process|restart',
  updaterCheck: 'plugin:updater|check',
  updaterDownloadAndInstall: 'plugin:updater|download_and_install',
} as const;
