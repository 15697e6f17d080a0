import { providerDirectory } from '../providers/directory';
import type { ProviderStatus } from '../providers/keyStatus';

/** A provider whose state is not known yet: no view may read it as not connected. */
export type PendingProviderStatus = ProviderStatus & { pending?: boolean };

/** What views show until the first provider status list answers. */
export function providerPlaceholders(): PendingProviderStatus[] {
  return providerDirectory.map((entry) => ({
    id: entry.id,
    name: entry.name,
    connected: false,
    key_hint: entry.key_hint,
    docs_url: entry.docs_url,
    description: entry.description,
    account: null,
    group: entry.group,
    pending: true,
  }));
}
