// Files the user brings in: the composer's chips, the files chosen for an open files question,
// and the ways they arrive (the paperclip, the browser's chooser under --serve, a drop, "use as
// input"). Each list belongs to the project it was made in, so a file picked for a project
// stays with it whatever the order of its answer and the project's opening.
import { useCallback, useEffect, useInsertionEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import { useLatest } from '../core/latest';
import { track } from '../feedback/analytics';
import { MEDIA_EXTENSIONS } from '../core/format';
import type { Node } from '../core/records';
import type { AgentQuestion } from './agentRecords';
import { chooseInBrowser, servedToBrowser } from './composer/browserFiles';
import { acceptedExtensions, dragHasFiles, pathExtension, splitByExtension } from './composer/composerText';
import { registerDroppedFiles } from './composer/droppedFiles';
import type { WorkspaceApi } from './workspaceApi';

/** Files kept for one project. */
export interface OwnedFiles {
  projectId: string | null;
  nodes: Node[];
}

const NO_FILES: OwnedFiles = { projectId: null, nodes: [] };
const NONE: Node[] = [];

/** The files of the project, else none. */
export const filesOf = (owned: OwnedFiles, projectId: string | null): Node[] => (owned.projectId === projectId ? owned.nodes : NONE);

/** The list after a change for a project: another project's files are dropped first. */
export function changeFiles(owned: OwnedFiles, projectId: string, change: (nodes: Node[]) => Node[]): OwnedFiles {
  const nodes = change(filesOf(owned, projectId));
  return nodes === owned.nodes && owned.projectId === projectId ? owned : { projectId, nodes };
}

/** The list with the project's files used up; another project's files are left alone. */
export const clearFiles = (owned: OwnedFiles, projectId: string): OwnedFiles =>
  owned.projectId === projectId && owned.nodes.length > 0 ? { projectId, nodes: NONE } : owned;

export interface FilesQuestion {
  ask: AgentQuestion;
}

export interface AttachmentDeps {
  api: Pick<WorkspaceApi, 'pickFiles' | 'addInputNode'>;
  openNow: () => string | null;
  fail: (failure: unknown) => void;
  setError: (text: string | null) => void;
  /** Input nodes were made in the project: the page shows them. */
  onAdded: (projectId: string, nodes: readonly Node[]) => Promise<void>;
  /** The open question a dropped file answers, if any. */
  filesQuestion: () => FilesQuestion | null;
}

export function useAttachments(currentId: string | null, deps: AttachmentDeps) {
  const [chipsOwned, setChipsOwned] = useState<OwnedFiles>(NO_FILES);
  const [answerOwned, setAnswerOwned] = useState<OwnedFiles>(NO_FILES);
  const [importing, setImporting] = useState(0);
  const [dragging, setDragging] = useState(false);
  // The chips as of now, also between a change and the render that shows it.
  const chipsRef = useRef(chipsOwned);
  useInsertionEffect(() => {
    chipsRef.current = chipsOwned;
  }, [chipsOwned]);
  const depsRef = useLatest(deps);
  const dragDepth = useRef(0);

  const changeChips = useCallback((projectId: string, change: (nodes: Node[]) => Node[]) => {
    chipsRef.current = changeFiles(chipsRef.current, projectId, change);
    setChipsOwned(chipsRef.current);
  }, []);
  const changeAnswerFiles = useCallback((projectId: string, change: (nodes: Node[]) => Node[]) => {
    setAnswerOwned((owned) => changeFiles(owned, projectId, change));
  }, []);
  const clearChips = useCallback((projectId: string) => {
    chipsRef.current = clearFiles(chipsRef.current, projectId);
    setChipsOwned(chipsRef.current);
  }, []);

  // Opening a project drops the files of any other; its own, even ones picked just before, stay.
  const [openSeen, setOpenSeen] = useState(currentId);
  if (currentId !== openSeen) {
    setOpenSeen(currentId);
    if (currentId !== null) {
      setChipsOwned((owned) => changeFiles(owned, currentId, (nodes) => nodes));
      setAnswerOwned((owned) => changeFiles(owned, currentId, (nodes) => nodes));
    }
  }

  // Files dragged anywhere in the window are never opened by the web view itself.
  useEffect(() => {
    const keep = (event: globalThis.DragEvent) => {
      if (dragHasFiles(event)) event.preventDefault();
    };
    window.addEventListener('dragover', keep);
    window.addEventListener('drop', keep);
    return () => {
      window.removeEventListener('dragover', keep);
      window.removeEventListener('drop', keep);
    };
  }, []);

  const actions = useMemo(() => {
    // One file after another, so input nodes are made in the order given; the attach button
    // spins while any import runs. A file that fails ends the run, but the nodes made before it
    // are answered with the failure, so they are still attached and shown.
    const addInputs = async (projectId: string, paths: readonly string[]) => {
      const added: Node[] = [];
      let failure: unknown = null;
      setImporting((count) => count + 1);
      try {
        for (const path of paths) added.push(await depsRef.current.api.addInputNode(projectId, path));
      } catch (caught) {
        failure = caught;
      } finally {
        setImporting((count) => count - 1);
      }
      if (added.length > 0 || failure === null) track('files_attached', { count: added.length });
      return { added, failure };
    };

    // The project is shown with whatever was added, then a failure goes on to the error bar.
    const showAdded = async (projectId: string, added: readonly Node[], failure: unknown) => {
      await depsRef.current.onAdded(projectId, added);
      if (failure !== null) throw failure;
    };

    const attachPaths = async (paths: readonly string[]) => {
      const projectId = depsRef.current.openNow();
      if (!projectId || paths.length === 0) return;
      const { added, failure } = await addInputs(projectId, paths);
      if (added.length === 0 && failure !== null) throw failure;
      changeChips(projectId, (nodes) => [...nodes, ...added]);
      await showAdded(projectId, added, failure);
    };

    const attachAnswerFiles = async (paths: readonly string[], ask: AgentQuestion) => {
      const projectId = depsRef.current.openNow();
      if (!projectId || paths.length === 0) return;
      const { added, failure } = await addInputs(projectId, paths);
      if (added.length === 0 && failure !== null) throw failure;
      const kinds = ask.accept ?? [];
      const kept = kinds.length > 0 ? added.filter((node) => kinds.includes(node.output_kind ?? '')) : added;
      if (kept.length < added.length) depsRef.current.setError(`That question needs ${kinds.join(' or ')} files, so the others were left out.`);
      changeAnswerFiles(projectId, (nodes) => (ask.multiple ? [...nodes, ...kept] : kept.slice(-1)));
      await showAdded(projectId, added, failure);
    };

    // Dropped files, and under --serve the browser's chosen ones: for the open files question, else attachments.
    const takeFiles = (files: File[], question: FilesQuestion | null) => {
      const { openNow, setError, fail } = depsRef.current;
      if (!openNow() || files.length === 0) return;
      const kinds = question?.ask.accept ?? [];
      const { accepted, rejected } = splitByExtension(files, question ? acceptedExtensions(kinds) : MEDIA_EXTENSIONS);
      const names = rejected.map((file) => file.name).join(', ');
      const rejection =
        rejected.length === 0
          ? null
          : question
            ? `That question needs ${kinds.length > 0 ? kinds.join(' or ') : 'media'} files, so ${names} was left out.`
            : `Talvo works from images, video, audio and 3D files, so ${names} was left out.`;
      if (accepted.length === 0) {
        setError(rejection);
        return;
      }
      const paths = registerDroppedFiles(accepted);
      const done = question ? attachAnswerFiles(question.ask.multiple ? paths : paths.slice(0, 1), question.ask) : attachPaths(paths);
      done.catch(fail).finally(() => rejection && depsRef.current.setError(rejection));
    };

    const attachFiles = () => {
      const { openNow, api, fail } = depsRef.current;
      if (!openNow()) return;
      if (servedToBrowser()) {
        chooseInBrowser(MEDIA_EXTENSIONS, true).then((files) => takeFiles(files, null), fail);
        return;
      }
      api.pickFiles().then(attachPaths).catch(fail);
    };

    const chooseAnswerFiles = (ask: AgentQuestion) => {
      const { openNow, api, fail } = depsRef.current;
      if (!openNow()) return;
      const extensions: readonly string[] = acceptedExtensions(ask.accept ?? []);
      if (servedToBrowser()) {
        chooseInBrowser(extensions, ask.multiple === true).then((files) => takeFiles(files, { ask }), fail);
        return;
      }
      api
        .pickFiles()
        .then((paths) => {
          const usable = paths.filter((path) => pathExtension(path) === '' || extensions.includes(pathExtension(path)));
          return attachAnswerFiles(ask.multiple ? usable : usable.slice(0, 1), ask);
        })
        .catch(fail);
    };

    const addAsInput = (node: Node) => {
      const projectId = depsRef.current.openNow();
      if (projectId) changeChips(projectId, (nodes) => (nodes.some((entry) => entry.id === node.id) ? nodes : [...nodes, node]));
    };

    const dragProps = {
      onDragEnter: (event: DragEvent) => {
        if (!dragHasFiles(event)) return;
        event.preventDefault();
        dragDepth.current += 1;
        setDragging(true);
      },
      onDragOver: (event: DragEvent) => {
        if (!dragHasFiles(event)) return;
        event.preventDefault();
        event.dataTransfer.dropEffect = 'copy';
      },
      onDragLeave: (event: DragEvent) => {
        if (!dragHasFiles(event)) return;
        dragDepth.current = Math.max(0, dragDepth.current - 1);
        if (dragDepth.current === 0) setDragging(false);
      },
      onDrop: (event: DragEvent) => {
        if (!dragHasFiles(event)) return;
        event.preventDefault();
        dragDepth.current = 0;
        setDragging(false);
        takeFiles(Array.from(event.dataTransfer.files), depsRef.current.filesQuestion());
      },
    };

    const removeChip = (id: string) => {
      const projectId = depsRef.current.openNow();
      if (projectId) changeChips(projectId, (nodes) => nodes.filter((node) => node.id !== id));
    };
    const removeAnswerFile = (id: string) => {
      const projectId = depsRef.current.openNow();
      if (projectId) changeAnswerFiles(projectId, (nodes) => nodes.filter((node) => node.id !== id));
    };
    const clearAnswerFiles = (projectId: string) => setAnswerOwned((owned) => clearFiles(owned, projectId));
    /** The chips of the project as of now. */
    const chipsNow = (projectId: string) => filesOf(chipsRef.current, projectId);

    return { attachFiles, chooseAnswerFiles, addAsInput, dragProps, removeChip, removeAnswerFile, clearChips, clearAnswerFiles, chipsNow };
  }, [changeChips, changeAnswerFiles, clearChips, depsRef]);

  const chips = filesOf(chipsOwned, currentId);
  const answerFiles = filesOf(answerOwned, currentId);
  return { chips, answerFiles, importing: importing > 0, dragging, ...actions };
}
