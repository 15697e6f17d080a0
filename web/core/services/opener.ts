import { invoke } from '../../bridge/invoke';
import { SERVICE_OPERATIONS } from './operations';

/** Hands an http(s), mailto or tel address to the system; rejects with the shell's text when refused. */
export async function openUrl(url: string): Promise<void> {
  await invoke(SERVICE_OPERATIONS.openerOpenUrl, { url });
}
