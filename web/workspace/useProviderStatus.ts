// The providers' statuses and the brain the agent thinks with, as the topbar, the rail and the
// providers dialog show them; credits that arrive later update the fal status in place.
import { useCallback, useEffect, useRef, useState } from 'react';
import { onCreditsStatus } from '../providers/credits';
import type { ProviderStatus } from '../providers/keyStatus';
import { providerPlaceholders } from '../keys/providerPlaceholders';
import type { BrainStatus } from './agentRecords';
import type { WorkspaceApi } from './workspaceApi';

type StatusApi = Pick<WorkspaceApi, 'listProviderStatus' | 'agentBrainStatus' | 'refreshCredits'>;

export function useProviderStatus(api: StatusApi, fail: (failure: unknown) => void, dialogOpen: boolean) {
  const [providers, setProviders] = useState<ProviderStatus[]>(providerPlaceholders);
  const [brain, setBrain] = useState<BrainStatus | null>(null);

  const refreshBrain = useCallback(() => {
    api.agentBrainStatus().then(
      (next) => setBrain(next),
      () => undefined,
    );
  }, [api]);

  const refreshProviders = useCallback(async () => {
    setProviders(await api.listProviderStatus());
    refreshBrain();
  }, [api, refreshBrain]);

  // Once for the life of the view, also when a development build mounts it twice.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    api.listProviderStatus().then(setProviders, fail);
    refreshBrain();
  }, [api, fail, refreshBrain]);

  // Credits that arrive later replace the fal status's balance and daily allowance.
  useEffect(
    () =>
      onCreditsStatus((status) => {
        if (!status) return;
        setProviders((list) =>
          list.map((provider) =>
            provider.id === 'fal' && provider.credits
              ? { ...provider, credits: { ...provider.credits, balance: status.balance, daily_left: status.daily_left } }
              : provider,
          ),
        );
      }),
    [],
  );

  // The dialog shows the Talvo credits balance: ask for one synchronised with the service. The
  // answer reaches the providers through the credits listener above; a failed read keeps the old one.
  useEffect(() => {
    if (dialogOpen) api.refreshCredits().catch(() => undefined);
  }, [api, dialogOpen]);

  return { providers, brain, refreshBrain, refreshProviders };
}
