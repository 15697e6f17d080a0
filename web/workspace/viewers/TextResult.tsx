import { Check, Copy } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { appApi } from '../../api/appApi';
import type { Node } from '../../core/records';

const ADDRESS = /^(https?|data|blob):/u;
const UNREADABLE = 'Could not read this file.';
const COPY_MARK_MS = 1400;

async function readFrom(path: string, readText: (path: string) => Promise<string>): Promise<string> {
  if (!ADDRESS.test(path)) return readText(path);
  const answer = await fetch(path);
  if (!answer.ok) throw new Error(UNREADABLE);
  return answer.text();
}

export interface TextResultProps {
  node: Pick<Node, 'output_path'>;
  /** The facade's reader of stored files; tests hand in their own. */
  readText?: (path: string) => Promise<string>;
}

/** A text result, shown as plain text, with a copy button. */
export function TextResult({ node, readText = appApi.readText }: TextResultProps) {
  const [text, setText] = useState('');
  const [copied, setCopied] = useState(false);
  const path = node.output_path;
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (!path) return;
    let current = true;
    readFrom(path, readText).then(
      (read) => current && setText(read),
      () => current && setText(UNREADABLE),
    );
    // A read that ends after the path changed or the view went away is dropped.
    return () => {
      current = false;
    };
  }, [path, readText]);

  useEffect(
    () => () => {
      if (copyTimer.current) clearTimeout(copyTimer.current);
    },
    [],
  );

  const copy = () => {
    navigator.clipboard?.writeText(text).catch(() => undefined);
    setCopied(true);
    if (copyTimer.current) clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopied(false), COPY_MARK_MS);
  };

  return (
    <div className="viewer text-card">
      <button type="button" className="btn icon ghost small copy-btn" title="Copy text" aria-label="Copy text" onClick={copy}>
        {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
      </button>
      <pre>{text}</pre>
    </div>
  );
}
