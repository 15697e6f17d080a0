import { invoke } from '../../bridge/invoke';
import { SERVICE_OPERATIONS } from './operations';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  filters?: DialogFilter[];
}

/** The native open dialog: null when cancelled, one absolute path, or a list of them. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke<string | string[] | null>(SERVICE_OPERATIONS.dialogOpen, {
    multiple: options.multiple ?? false,
    filters: options.filters ?? [],
  });
}
