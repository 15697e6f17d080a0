// Trying a key before it is kept, and the providers dialog's status lines.
import { getPlatformAdapter } from '../bridge/platformAdapter';
import { creditsStatus } from './credits';
import { readElevenLabsAccount } from './elevenlabs';
import { listConnectedProviders, providerDirectory, providerSupported, type ProviderGroup } from './directory';
import { adapterRegistry, type AdapterRegistry } from './registry';

export interface ProviderCredits {
  balance: number;
  daily_left: number;
  run_max: number;
}

export interface ProviderStatus {
  id: string;
  name: string;
  connected: boolean;
  key_hint: string;
  docs_url: string;
  description: string;
  account: unknown;
  group: ProviderGroup;
  credits?: ProviderCredits;
  /** Only on the stand-in records shown before the first list arrives: the state is not known yet. */
  pending?: boolean;
}

/** Keeps an account read while trying a key, so the status list shows it without asking again. */
export type AccountKeeper = (key: string, account: unknown) => Promise<void>;

export function createKeyStatus(registry: AdapterRegistry, keepAccount: AccountKeeper = async () => undefined) {
  async function checkProviderKey(provider: string, key: string): Promise<void> {
    if (provider === 'elevenlabs') {
      // Reading the account tries the key and lets the providers dialog show the plan at once.
      await keepAccount(key, await readElevenLabsAccount(key));
      return;
    }
    const entry = registry.adapterFor(provider);
    if (entry) await entry.checkKey(key);
  }

  async function storeProviderKey(provider: string, key: string): Promise<void> {
    const trimmed = key.trim();
    if (trimmed === '') throw new Error('The key is empty.');
    await checkProviderKey(provider, trimmed);
    await getPlatformAdapter().keys.set(provider, trimmed);
  }

  async function listProviderStatus(): Promise<ProviderStatus[]> {
    const [supported, connected, credits] = await Promise.all([
      Promise.all(providerDirectory.map((entry) => providerSupported(entry.id))),
      listConnectedProviders(),
      creditsStatus().catch(() => null),
    ]);
    return providerDirectory
      .filter((_, index) => supported[index])
      .map((entry) => {
        const status: ProviderStatus = {
          id: entry.id,
          name: entry.name,
          connected: connected.includes(entry.id),
          key_hint: entry.key_hint,
          docs_url: entry.docs_url,
          description: entry.description,
          account: null,
          group: entry.group,
        };
        // Without a fal key, Talvo credits stand in for it.
        if (entry.id === 'fal' && !status.connected && credits) {
          status.credits = { balance: credits.balance, daily_left: credits.daily_left, run_max: credits.run_max };
        }
        return status;
      });
  }

  return { checkProviderKey, storeProviderKey, listProviderStatus };
}

// Storing keys needs the catalogue's account cache: the app builds that part with it.
export const { listProviderStatus } = createKeyStatus(adapterRegistry);
