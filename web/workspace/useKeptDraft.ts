// The composer's unsent draft and chips, kept per project for the tab's life and given back
// when the project opens after a reload, such as the one that follows the program's return.
import { useCallback, useEffect, useRef, type RefObject } from 'react';
import type { Node } from '../core/records';
import type { ComposerHandle } from './composer/DraftComposer';
import { keepDraft, keptDraft } from './composer/keptDrafts';

export interface KeptDraftParts {
  currentId: string | null;
  /** The open project's nodes as read so far; attached files are among them. */
  nodes: readonly Node[];
  chips: readonly Node[];
  composer: RefObject<ComposerHandle | null>;
  attach: (node: Node) => void;
  openNow: () => string | null;
}

/** Keeps the draft and chips as they change; answers the composer's draft listener. */
export function useKeptDraft({ currentId, nodes, chips, composer, attach, openNow }: KeptDraftParts): (text: string) => void {
  const restored = useRef(new Set<string>());

  // Once per project and page: what was kept comes back, chips once the project's nodes are read.
  useEffect(() => {
    if (currentId === null || restored.current.has(currentId)) return;
    const kept = keptDraft(currentId);
    if (kept && kept.chips.length > 0 && !nodes.some((node) => node.project_id === currentId)) return;
    restored.current.add(currentId);
    if (!kept) return;
    const handle = composer.current;
    if (handle && kept.text !== '' && handle.draft() === '') handle.setDraft(kept.text);
    for (const id of kept.chips) {
      const node = nodes.find((entry) => entry.id === id);
      if (node) attach(node);
    }
  }, [currentId, nodes, composer, attach]);

  // Chips are kept only once the project's kept ones came back, so an empty start forgets nothing.
  useEffect(() => {
    if (currentId === null || !restored.current.has(currentId)) return;
    keepDraft(currentId, { chips: chips.map((node) => node.id) });
  }, [currentId, chips]);

  return useCallback(
    (text: string) => {
      const projectId = openNow();
      if (projectId !== null) keepDraft(projectId, { text });
    },
    [openNow],
  );
}
