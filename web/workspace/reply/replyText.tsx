// Reply text as the chat shows it: paragraphs, lists, bold and code marks. Built as React
// elements, never as HTML, so whatever the model wrote is shown as text.
import type { ReactNode } from 'react';

export type TextBlock = { kind: 'p'; text: string } | { kind: 'ul' | 'ol'; items: string[] };

const LIST_ITEM = /^(?:([-*•])|(\d+)[.)])\s+(.*)$/u;

export function textBlocks(text: string): TextBlock[] {
  const blocks: TextBlock[] = [];
  for (const raw of text.replace(/\r/g, '').split('\n')) {
    const line = raw.trim();
    const last = blocks[blocks.length - 1];
    if (line === '') {
      blocks.push({ kind: 'p', text: '' });
      continue;
    }
    const item = LIST_ITEM.exec(line);
    if (item) {
      const kind = item[2] !== undefined ? 'ol' : 'ul';
      const itemText = item[3] ?? '';
      if (last && last.kind === kind) last.items.push(itemText);
      else blocks.push({ kind, items: [itemText] });
      continue;
    }
    if (last && last.kind === 'p' && last.text !== '') last.text = `${last.text} ${line}`;
    else blocks.push({ kind: 'p', text: line });
  }
  return blocks.filter((block) => block.kind !== 'p' || block.text !== '');
}

// The shortest bold text between double asterisks, or a code text between backquotes.
const MARK = /\*\*(.+?)\*\*|`([^`]*)`/gsu;

export function inlineMarks(text: string): ReactNode[] {
  const parts: ReactNode[] = [];
  let from = 0;
  for (const match of text.matchAll(MARK)) {
    const at = match.index;
    if (at > from) parts.push(text.slice(from, at));
    parts.push(match[1] !== undefined ? <strong key={at}>{match[1]}</strong> : <code key={at}>{match[2]}</code>);
    from = at + match[0].length;
  }
  if (from < text.length) parts.push(text.slice(from));
  return parts;
}
