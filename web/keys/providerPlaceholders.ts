// The provider records views show until the first status list arrives.
import { providerDirectory } from '../providers/providerEntries';
import type { ProviderStatus } from '../providers/keyStatus';

/** One record per provider, in directory order, each pending: no view may read them as "nothing connected". */
export function providerPlaceholders(): ProviderStatus[] {
  return providerDirectory.map(({ id, name, key_hint, docs_url, description, group }) => ({
    id,
    name,
    connected: false,
    key_hint,
    docs_url,
    description,
    account: null,
    group,
    pending: true,
  }));
}
