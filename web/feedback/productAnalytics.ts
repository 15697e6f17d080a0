// The product-analytics client, loaded in its own chunk once the page has started. Its project
// key and hosts are settings of the native build, asked of the host; without a key there is no
// client, its code is never loaded and nothing is sent to it.
import { invoke } from '../bridge/invoke';
import { serveSecrets } from '../bridge/serveCredentials';

type Client = typeof import('posthog-js/dist/module.full.no-external').default;

export interface ProductAnalyticsConfig {
  key: string;
  apiHost: string;
  uiHost: string;
}

/** The build's settings; a host that cannot answer gives no key. */
async function buildConfig(): Promise<ProductAnalyticsConfig> {
  try {
    const answer = await invoke<{ key?: unknown; api_host?: unknown; ui_host?: unknown }>('product_analytics', {});
    const text = (value: unknown) => (typeof value === 'string' ? value : '');
    return { key: text(answer?.key), apiHost: text(answer?.api_host), uiHost: text(answer?.ui_host) };
  } catch {
    return { key: '', apiHost: '', uiHost: '' };
  }
}

const RECORDING_BLOCKED = 'img, picture, video, audio, source, model-viewer, iframe, canvas';

/** Attributes a recording keeps: those that lay the page out, draw its icons or give a
 * control's state, none of which holds what the user wrote or owns. Every other attribute (titles,
 * labels, values, links, `data-` members, and any the page adds later) is emptied, so a new
 * attribute never leaks by default. The `rr_` members and `_cssText` are the recorder's own: sizes
 * and positions of what it left out, and the page's stylesheets. */
const RECORDED_ATTRIBUTES = new Set([
  // structure and layout
  'class',
  'id',
  'style',
  'role',
  'type',
  'rel',
  'dir',
  'lang',
  'hidden',
  'open',
  'width',
  'height',
  'rows',
  'cols',
  'colspan',
  'rowspan',
  'tabindex',
  'draggable',
  'contenteditable',
  'spellcheck',
  'autocomplete',
  'autocapitalize',
  'inputmode',
  'loading',
  'preload',
  'referrerpolicy',
  'for',
  // a control's state
  'disabled',
  'checked',
  'selected',
  'readonly',
  'required',
  'multiple',
  'min',
  'max',
  'step',
  'maxlength',
  'minlength',
  'aria-hidden',
  'aria-expanded',
  'aria-selected',
  'aria-checked',
  'aria-pressed',
  'aria-disabled',
  'aria-current',
  'aria-live',
  'aria-atomic',
  'aria-modal',
  'aria-busy',
  'aria-haspopup',
  'aria-orientation',
  'aria-multiselectable',
  'aria-autocomplete',
  'aria-invalid',
  'aria-required',
  'aria-readonly',
  'aria-level',
  'aria-setsize',
  'aria-posinset',
  'aria-valuemin',
  'aria-valuemax',
  'aria-valuenow',
  'aria-controls',
  'aria-labelledby',
  'aria-describedby',
  'aria-activedescendant',
  'aria-owns',
  // drawing
  'xmlns',
  'viewbox',
  'preserveaspectratio',
  'focusable',
  'd',
  'points',
  'x',
  'y',
  'x1',
  'y1',
  'x2',
  'y2',
  'cx',
  'cy',
  'r',
  'rx',
  'ry',
  'transform',
  'offset',
  'fill',
  'fill-rule',
  'fill-opacity',
  'clip-rule',
  'clip-path',
  'stroke',
  'stroke-width',
  'stroke-linecap',
  'stroke-linejoin',
  'stroke-opacity',
  'stroke-dasharray',
  'stroke-dashoffset',
  'stroke-miterlimit',
  'stop-color',
  'stop-opacity',
  'opacity',
  'gradientunits',
  'gradienttransform',
  // the recorder's own
  'rr_width',
  'rr_height',
  'rr_left',
  'rr_top',
  'rr_position',
  'rr_transform',
  'rr_display',
  'rr_scrollleft',
  'rr_scrolltop',
  'rr_mediastate',
  'rr_open_mode',
  '_csstext',
]);

/** A recorded attribute's value as the recording keeps it: emptied unless the attribute is one
 * known to hold nothing of the user's. A stylesheet link keeps its address, which names one of
 * the page's own files. */
export function maskRecordedAttribute(name: string, value: string, element?: Element): string {
  const lower = name.toLowerCase();
  if (lower === 'href' && element?.tagName === 'LINK') return value;
  return RECORDED_ATTRIBUTES.has(lower) ? value : '';
}

/** The event with the browser transport's secrets cut from every text it holds (page and picture addresses). */
export function withoutRunToken<T>(event: T, secrets: readonly string[] = serveSecrets()): T {
  if (secrets.length === 0) return event;
  const cut = (text: string) => secrets.reduce((rest, secret) => (rest.includes(secret) ? rest.split(secret).join('') : rest), text);
  const scrub = (value: unknown): unknown => {
    if (typeof value === 'string') return cut(value);
    if (Array.isArray(value)) return value.map(scrub);
    if (value && typeof value === 'object') return Object.fromEntries(Object.entries(value).map(([name, item]) => [name, scrub(item)]));
    return value;
  };
  return scrub(event) as T;
}

let client: Promise<Client | null> | null = null;

/** Loads and starts the client, then registers the product and the given properties. */
export function startProductAnalytics(properties: Promise<Record<string, unknown>>, settings?: Promise<ProductAnalyticsConfig>): void {
  if (client) return;
  client = (settings ?? buildConfig())
    .then(async (config) => {
      if (config.key === '') return null;
      const { default: posthog } = await import('posthog-js/dist/module.full.no-external');
      posthog.init(config.key, {
        api_host: config.apiHost,
        ui_host: config.uiHost,
        defaults: '2025-05-24',
        persistence: 'localStorage',
        person_profiles: 'identified_only',
        // This build carries everything it needs; no code is fetched at run time.
        disable_external_dependency_loading: true,
        // Under the browser transport the page address carries the run's token; the client's own
        // settings request sends the first address it saw, masked here.
        mask_personal_data_properties: true,
        custom_personal_data_properties: ['token'],
        // What people type must never reach the vendor, and a typed prompt shows again as text in
        // the chat: recordings mask every input and every text, and clicks carry no element text.
        // Pictures and media are the user's own work, and under the browser transport their
        // addresses carry the run's token: recordings show placeholders for them.
        // Element attributes can carry the same (file names, titles, links): those are emptied.
        session_recording: {
          maskAllInputs: true,
          maskTextSelector: '*',
          blockSelector: RECORDING_BLOCKED,
          maskAttributeFn: maskRecordedAttribute,
        },
        mask_all_text: true,
        mask_all_element_attributes: true,
        before_send: (event) => (event ? withoutRunToken(event) : event),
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
