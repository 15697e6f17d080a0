// The product-analytics client, loaded in its own chunk once the page has started. Its project
// key and hosts are build settings; a build without a key has no client and sends nothing to it.
type Client = typeof import('posthog-js/dist/module.full.no-external').default;

const PROJECT_KEY: string = import.meta.env.VITE_POSTHOG_KEY ?? '';
const API_HOST: string = import.meta.env.VITE_POSTHOG_API_HOST || 'https://eu.i.posthog.com';
const UI_HOST: string = import.meta.env.VITE_POSTHOG_UI_HOST || 'https://eu.posthog.com';

let client: Promise<Client | null> | null = null;

/** Loads and starts the client, then registers the product and the given properties. */
export function startProductAnalytics(properties: Promise<Record<string, unknown>>, key: string = PROJECT_KEY): void {
  if (client || key === '') return;
  client = import('posthog-js/dist/module.full.no-external')
    .then(async ({ default: posthog }) => {
      posthog.init(key, {
        api_host: API_HOST,
        ui_host: UI_HOST,
        defaults: '2025-05-24',
        persistence: 'localStorage',
        person_profiles: 'identified_only',
        // This build carries everything it needs; no code is fetched at run time.
        disable_external_dependency_loading: true,
        session_recording: { maskAllInputs: true },
      });
      posthog.register({ product: 'talvo', ...(await properties.catch(() => ({}))) });
      return posthog;
    })
    .catch(() => null);
}

/** Runs the call once the client is ready; without a client, or when it fails, nothing happens. */
export function withProductAnalytics(call: (posthog: Client) => void): void {
  client?.then((posthog) => {
    if (!posthog) return;
    try {
      call(posthog);
    } catch {
      // The client's failures never reach the views.
    }
  });
}
