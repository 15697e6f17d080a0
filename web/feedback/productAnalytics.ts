// The product-analytics client, loaded in its own chunk once the page has started. Its project
// key and hosts are build settings; a build without a key has no client and sends nothing to it.
type Client = typeof import('posthog-js/dist/module.full.no-external').default;

export interface ProductAnalyticsConfig {
  key: string;
  apiHost: string;
  uiHost: string;
}

// Unit tests never start the client from the build's settings.
const BUILD_CONFIG: ProductAnalyticsConfig = {
  key: import.meta.env.MODE === 'test' ? '' : (import.meta.env.VITE_POSTHOG_KEY ?? ''),
  apiHost: import.meta.env.VITE_POSTHOG_API_HOST || 'https://eu.i.posthog.com',
  uiHost: import.meta.env.VITE_POSTHOG_UI_HOST || 'https://eu.posthog.com',
};

let client: Promise<Client | null> | null = null;

/** Loads and starts the client, then registers the product and the given properties. */
export function startProductAnalytics(properties: Promise<Record<string, unknown>>, config: ProductAnalyticsConfig = BUILD_CONFIG): void {
  if (client || config.key === '') return;
  client = import('posthog-js/dist/module.full.no-external')
    .then(async ({ default: posthog }) => {
      posthog.init(config.key, {
        api_host: config.apiHost,
        ui_host: config.uiHost,
        defaults: '2025-05-24',
        persistence: 'localStorage',
        person_profiles: 'identified_only',
        // This build carries everything it needs; no code is fetched at run time.
        disable_external_dependency_loading: true,
        // What people type must never reach the vendor, and a typed prompt shows again as text in
        // the chat: recordings mask every input and every text, and clicks carry no element text.
        session_recording: { maskAllInputs: true, maskTextSelector: '*' },
        mask_all_text: true,
        mask_all_element_attributes: true,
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
