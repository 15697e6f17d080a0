// Views across the page open help from here.
export { HelpDialog, type HelpContext, type HelpDialogProps } from '../feedback/HelpDialog';
