export { TemplatesDialog, type TemplatesDialogProps } from './TemplatesDialog';
export { fieldPlaceholder, fileCandidates, pickedFiles, preselect } from './templateForm';
