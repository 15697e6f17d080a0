import { invoke } from '../../bridge/invoke';
import { SHELL_OPERATIONS } from './operations';

export async function relaunch(): Promise<void> {
  await invoke(SHELL_OPERATIONS.processRestart, {});
}
