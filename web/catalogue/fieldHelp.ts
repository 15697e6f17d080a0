// Help texts for fal model fields that no built-in rule knows, asked of the maker's web site once
// per model and kept in local storage. Only inside the program; any failure answers what was kept.

import { insideDesktopShell } from '../bridge/invoke';
import { MAKER_SITE_ORIGIN } from '../core/siteAddresses';
import { readStored, writeStored } from '../core/storage';
import { fieldPresentation, readFieldHelp, type FieldHelp } from './fieldPresentation';
import { isRecord, ownMember, setOwn } from '../core/own';
import type { InputField } from '../core/modelCards';

/** The maker's web site, which serves the field help. */
export const FIELD_HELP_ORIGIN = MAKER_SITE_ORIGIN;
const FIELD_HELP_PATH = '/api/field-help';
const FIELD_HELP_TIMEOUT_MS = 40000;

export type FieldHelpMap = Record<string, FieldHelp>;

export type FieldHelpDeps = {
  inside: () => boolean;
  fetch: typeof fetch;
  read: (key: string) => string | null;
  write: (key: string, value: string) => void;
};

const pageDeps: FieldHelpDeps = {
  inside: () => insideDesktopShell(),
  fetch: (input, init) => globalThis.fetch(input, init),
  read: readStored,
  write: writeStored,
};

const storageKey = (modelId: string) => `field-help:v1:${modelId}`;

/** Entries of a help object as own plain-text data, whatever names they carry. */
function helpEntries(value: unknown, into: FieldHelpMap = {}): FieldHelpMap {
  if (!isRecord(value)) return into;
  for (const [name, entry] of Object.entries(value)) {
    const help = readFieldHelp(entry);
    if (help) setOwn(into, name, help);
  }
  return into;
}

/**
 * The field help reader over a fetch, a storage and a shell check (the page's own unless given);
 * each reader joins its own requests in flight.
 */
export function createFieldHelp(overrides: Partial<FieldHelpDeps> = {}) {
  const deps: FieldHelpDeps = { ...pageDeps, ...overrides };
  const requests = new Map<string, Promise<FieldHelpMap>>();

  function storedHelp(modelId: string): FieldHelpMap {
    const text = deps.read(storageKey(modelId));
    if (text === null) return {};
    try {
      return helpEntries(JSON.parse(text));
    } catch {
      return {};
    }
  }

  async function askSite(modelId: string, names: string[], stored: FieldHelpMap): Promise<FieldHelpMap> {
    const stop = new AbortController();
    const timer = setTimeout(() => stop.abort(), FIELD_HELP_TIMEOUT_MS);
    try {
      const reply = await deps.fetch(`${FIELD_HELP_ORIGIN}${FIELD_HELP_PATH}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ model_id: modelId, names }),
        signal: stop.signal,
      });
      const body: unknown = reply.ok ? await reply.json() : { fields: {} };
      const answer = helpEntries(isRecord(body) ? ownMember(body, 'fields') : null, helpEntries(stored));
      deps.write(storageKey(modelId), JSON.stringify(answer));
      return answer;
    } catch {
      return stored;
    } finally {
      clearTimeout(timer);
    }
  }

  /** Help for the fields of a fal model that no built-in rule knows: field name -> help. */
  async function fetchFieldHelp(provider: string, modelId: string, fields: readonly InputField[]): Promise<FieldHelpMap> {
    if (provider !== 'fal' || !deps.inside()) return {};
    const names = fields
      .filter((field) => field.media_kind === null && field.kind !== 'media' && field.kind !== 'media_list')
      .filter((field) => {
        const shown = fieldPresentation(field, modelId);
        return !shown.known && !shown.hidden;
      })
      .map((field) => field.name);
    if (names.length === 0) return {};
    const stored = storedHelp(modelId);
    const missing = names.filter((name) => !Object.hasOwn(stored, name));
    if (missing.length === 0) return stored;
    const key = `${modelId}|${missing.join(',')}`;
    let request = requests.get(key);
    if (!request) {
      request = askSite(modelId, missing, stored);
      requests.set(key, request);
    }
    return request;
  }

  return { fetchFieldHelp };
}

/** Help for the fields of a fal model that no built-in rule knows, read for the page: field name -> help. */
export const fetchFieldHelp = createFieldHelp().fetchFieldHelp;
