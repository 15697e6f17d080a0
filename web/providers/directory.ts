// The key functions every part of the page reads provider keys through. The keys live on the
// native side.
import { getPlatformAdapter } from '../bridge/platformAdapter';
import { isCreditsKey } from './creditsKey';
import { providerDirectory } from './providerEntries';

export { directoryEntry, providerDirectory, type ProviderEntry, type ProviderGroup } from './providerEntries';

const keys = () => getPlatformAdapter().keys;

export async function providerSupported(provider: string): Promise<boolean> {
  try {
    return await keys().supports(provider);
  } catch {
    return true;
  }
}

export async function getProviderKey(provider: string): Promise<string | null> {
  if (!(await providerSupported(provider))) return null;
  const key = await keys().get(provider);
  // A stored fal key equal to the credits stand-in would be sent nowhere: it counts as none.
  return provider === 'fal' && isCreditsKey(key) ? null : key;
}

export async function removeProviderKey(provider: string): Promise<void> {
  await keys().delete(provider);
}

/** The providers with a stored key, in directory order; ids outside the directory are dropped. */
export async function listConnectedProviders(): Promise<string[]> {
  const stored = new Set(await keys().list());
  return providerDirectory.filter((entry) => stored.has(entry.id)).map((entry) => entry.id);
}
