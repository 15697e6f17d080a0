// The templates dialog's logic: which files a field offers, which it starts with, and the
// placeholders and file references of the form.
import type { FileRef } from '../../agent/records';
import type { TemplateField } from '../../agent/templates';
import type { Node } from '../../core/records';

type Candidate = Pick<Node, 'id' | 'title' | 'output_kind' | 'output_path' | 'status'>;

export const MEDIA_KINDS: readonly string[] = ['image', 'video', 'audio'];
/** A field shows at most this many files. */
export const FILES_PER_FIELD = 12;

export function isMediaField(field: Pick<TemplateField, 'kind'>): boolean {
  return MEDIA_KINDS.includes(field.kind);
}

/** The files a field may take: the attached ones first, then the finished results, newest first; each once. */
export function fileCandidates<T extends Candidate>(attached: readonly T[], nodes: readonly T[]): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  const done = nodes.filter((node) => node.status === 'done' && node.output_path).reverse();
  for (const node of [...attached, ...done]) {
    if (seen.has(node.id)) continue;
    seen.add(node.id);
    out.push(node);
  }
  return out;
}

/** Each media field, in order, starts with the first file of its kind no earlier field took. */
export function preselect(fields: readonly TemplateField[], candidates: readonly Candidate[]): Record<string, string> {
  const picks: Record<string, string> = {};
  const taken = new Set<string>();
  for (const field of fields) {
    if (!isMediaField(field)) continue;
    const first = candidates.find((node) => node.output_kind === field.kind && !taken.has(node.id));
    if (!first) continue;
    picks[field.name] = first.id;
    taken.add(first.id);
  }
  return picks;
}

const NAMED = /\{\{\s*([A-Za-z0-9_]+)\s*\}\}/g;

/** A value field's hint: its default, else its placeholder, with other fields named by their labels. */
export function fieldPlaceholder(field: TemplateField, fields: readonly TemplateField[]): string {
  const text = field.default || field.placeholder || '';
  return text.replace(NAMED, (_, name: string) => fields.find((other) => other.name === name)?.label ?? '…');
}

/** The picked files in field order, as the references the check and the agent pair with the media fields by position. */
export function pickedFiles(fields: readonly TemplateField[], picks: Readonly<Record<string, string>>, candidates: readonly Candidate[]): FileRef[] {
  const ids = fields.filter(isMediaField).flatMap((field) => (picks[field.name] ? [picks[field.name]!] : []));
  return ids.map((id, index) => {
    const node = candidates.find((candidate) => candidate.id === id);
    return { reference: `A${index + 1}`, node_id: id, kind: node?.output_kind ?? '', title: node?.title ?? '' };
  });
}

/** What the attach button of a media field asks for: "an image", else "a " and the kind. */
export function attachObject(kind: string): string {
  return kind === 'image' ? 'an image' : `a ${kind}`;
}
