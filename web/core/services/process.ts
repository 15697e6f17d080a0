import { invoke } from '../../bridge/invoke';
import { SERVICE_OPERATIONS } from './operations';

export async function relaunch(): Promise<void> {
  await invoke(SERVICE_OPERATIONS.processRestart, {});
}
