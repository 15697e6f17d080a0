// Each project's unsent draft and attached files, kept for the life of the tab: a page that
// reloads itself (as it does when its program comes back) gives them back instead of losing them.

const KEY = 'talvo.unsentDrafts';

export interface KeptDraft {
  text: string;
  /** The input nodes attached as chips. */
  chips: string[];
}

type Kept = Record<string, KeptDraft>;

function readAll(): Kept {
  try {
    const parsed: unknown = JSON.parse(window.sessionStorage.getItem(KEY) ?? '{}');
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Kept) : {};
  } catch {
    return {};
  }
}

function writeAll(kept: Kept): void {
  try {
    if (Object.keys(kept).length === 0) window.sessionStorage.removeItem(KEY);
    else window.sessionStorage.setItem(KEY, JSON.stringify(kept));
  } catch {
    // The draft is simply not kept.
  }
}

/** What was kept for the project, or null. */
export function keptDraft(projectId: string): KeptDraft | null {
  const draft = readAll()[projectId];
  if (!draft || typeof draft !== 'object') return null;
  const text = typeof draft.text === 'string' ? draft.text : '';
  const chips = Array.isArray(draft.chips) ? draft.chips.filter((id): id is string => typeof id === 'string') : [];
  return text === '' && chips.length === 0 ? null : { text, chips };
}

/** Keeps a change of the project's draft; an empty draft without chips is forgotten. */
export function keepDraft(projectId: string, change: Partial<KeptDraft>): void {
  const kept = readAll();
  const next = { text: '', chips: [] as string[], ...kept[projectId], ...change };
  if (next.text === '' && next.chips.length === 0) delete kept[projectId];
  else kept[projectId] = next;
  writeAll(kept);
}
