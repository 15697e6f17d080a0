// Names of the shell's own service operations; the page calls them through the same
// command path as the program's commands.
export const SHELL_OPERATIONS = {
  httpOpen: 'plugin:http|fetch',
  httpSend: 'plugin:http|fetch_send',
  httpReadBody: 'plugin:http|fetch_read_body',
  httpCancel: 'plugin:http|fetch_cancel',
  httpCancelBody: 'plugin:http|fetch_cancel_body',
  dialogSave: 'plugin:dialog|save',
} as const;
