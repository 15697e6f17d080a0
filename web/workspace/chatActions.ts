// What the chat and the composer do: send a request (or add it to the job that runs), answer a
// question, approve a run, use a template, stop, save a result. Built from the workspace's
// operations, so they are checked without a page; the handlers read the newest state when they
// run, so one object serves for the life of the workspace.
import { track } from '../feedback/analytics';
import type { Message, Node } from '../core/records';
import { patchMeta, readMeta, type AgentQuestion } from './agentRecords';
import { exampleNeedsFile } from './composer/composerText';
import type { ComposerHandle } from './composer/DraftComposer';
import { optimisticId } from './optimisticId';
import type { RunningTurn } from './runningTurn';
import type { WorkspaceApi } from './workspaceApi';

export type ChatApi = Pick<WorkspaceApi, 'agentSend' | 'agentAnswer' | 'agentApprove' | 'agentUseTemplate' | 'agentStop' | 'saveArtifact'>;

export interface ChatActionDeps {
  api: ChatApi;
  openNow: () => string | null;
  /** The turn followed now, in any project, and the plan step running now. */
  turn: () => RunningTurn | null;
  activeStepId: () => string | null;
  setTurn: (turn: RunningTurn | null) => void;
  messagesNow: () => readonly Message[];
  nodesById: () => ReadonlyMap<string, Node>;
  /** The question waiting for an answer in the open project. */
  question: () => { message: Message; ask: AgentQuestion } | null;
  headNode: () => Node | null;
  chipsNow: (projectId: string) => readonly Node[];
  clearChips: (projectId: string) => void;
  clearAnswerFiles: (projectId: string) => void;
  composer: () => ComposerHandle | null;
  upsertMessage: (message: Message) => void;
  changeMessages: (projectId: string, change: (messages: Message[]) => Message[]) => void;
  /** Messages sent into a running job, shown as added to it. */
  changeQueued: (change: (ids: string[]) => string[]) => void;
  setError: (text: string | null) => void;
  fail: (failure: unknown) => void;
  /** Pulls the chat to its end for what the user just did. */
  forceScroll: () => void;
  reloadOpen: () => void;
  closeTemplates: () => void;
}

/** The newest message whose job is still going: an answer continues that job. */
export function openJobMessageId(messages: readonly Message[]): string | null {
  for (let at = messages.length - 1; at >= 0; at -= 1) {
    const job = readMeta(messages[at]!).job;
    if (job && job.status !== 'done') return messages[at]!.id;
  }
  return null;
}

export function chatActionsWith(deps: ChatActionDeps) {
  const { api } = deps;
  const visibleTurn = () => {
    const turn = deps.turn();
    return turn && turn.projectId === deps.openNow() ? turn : null;
  };
  const setDraft = (text: string) => deps.composer()?.setDraft(text);

  const startTurn = (label: string, planId: string | null) => {
    deps.setTurn({ projectId: deps.openNow() ?? '', turnId: null, label, steps: [], stopping: false, planId });
  };

  /** The turn started here learns its id; a stop asked for before then is sent now. */
  const bindTurn = (turnId: string) => {
    const turn = deps.turn();
    if (!turn || turn.turnId !== null) return;
    deps.setTurn({ ...turn, turnId });
    if (turn.stopping) api.agentStop(turnId).catch(deps.fail);
  };

  const stopTurn = () => {
    const turn = deps.turn();
    if (!turn) return;
    deps.setTurn({ ...turn, stopping: true });
    if (turn.turnId) api.agentStop(turn.turnId).catch(deps.fail);
  };

  const answerQuestion = (message: Message, text: string, nodeIds: string[]) => {
    const projectId = deps.openNow();
    const meta = readMeta(message);
    const ask = meta.ask;
    if (!projectId || deps.turn() || !ask || ask.status !== 'pending') return;
    deps.setError(null);
    deps.forceScroll();
    const titles = nodeIds.map((id) => deps.nodesById().get(id)?.title ?? 'a file');
    const shown = text !== '' ? text : `Added ${titles.join(', ')}`;
    deps.upsertMessage(patchMeta(message, { ask: { ...ask, status: 'answered', answer: shown } }));
    deps.clearAnswerFiles(projectId);
    // The answered card keeps no control: the focus goes on to the composer, for what comes next.
    deps.composer()?.focus();
    startTurn('Thinking', meta.plan_message_id ?? openJobMessageId(deps.messagesNow()));
    api.agentAnswer(projectId, message.id, text, nodeIds).then(
      (answer) => {
        const { turn_id, user_message } = answer;
        bindTurn(turn_id);
        if (user_message) deps.upsertMessage(user_message);
      },
      (failure) => {
        deps.fail(failure);
        deps.setTurn(null);
        deps.reloadOpen();
      },
    );
  };

  /** Sends the text, or the draft when none is given; into the running job of the open project if there is one. */
  const send = (text: string, fromDraft: boolean) => {
    text = text.trim();
    const projectId = deps.openNow();
    const toJob = visibleTurn() !== null;
    if (!projectId || text === '' || (deps.turn() !== null && !toJob)) return;
    deps.setError(null);
    deps.forceScroll();
    const chipIds = deps.chipsNow(projectId).map((node) => node.id);
    const question = deps.question();
    if (question && !toJob) {
      if (fromDraft) setDraft('');
      deps.clearChips(projectId);
      answerQuestion(question.message, text, chipIds);
      return;
    }
    const head = deps.headNode();
    const inputIds = chipIds.length > 0 ? chipIds : !toJob && head?.status === 'done' ? [head.id] : [];
    const optimistic: Message = {
      id: optimisticId(),
      project_id: projectId,
      role: 'user',
      content: text,
      plan_json: null,
      created_at: new Date().toISOString(),
      meta_json: null,
    };
    deps.changeMessages(projectId, (list) => [...list, optimistic]);
    if (toJob) deps.changeQueued((ids) => [...ids, optimistic.id]);
    if (fromDraft) setDraft('');
    if (!toJob) startTurn('Thinking', null);
    api.agentSend(projectId, text, inputIds).then(
      (answer) => {
        const { turn_id, user_message } = answer;
        track('prompt_sent', { attachments: inputIds.length });
        deps.clearChips(projectId);
        if (!toJob) bindTurn(turn_id);
        if (user_message) {
          deps.changeMessages(projectId, (list) =>
            list.filter((entry) => entry.id !== user_message.id).map((entry) => (entry.id === optimistic.id ? user_message : entry)),
          );
          if (toJob) deps.changeQueued((ids) => ids.map((id) => (id === optimistic.id ? user_message.id : id)));
        }
      },
      (failure) => {
        deps.fail(failure);
        if (!toJob) deps.setTurn(null);
        deps.changeMessages(projectId, (list) => list.filter((entry) => entry.id !== optimistic.id));
        if (fromDraft) setDraft(text);
      },
    );
  };

  const approve = (message: Message, approved: boolean) => {
    const projectId = deps.openNow();
    const approval = readMeta(message).approval;
    if (!projectId || deps.turn() !== null || deps.activeStepId() !== null || !approval) return;
    const status = approved ? 'approved' : 'declined';
    deps.upsertMessage(patchMeta(message, { approval: { ...approval, status } }));
    if (approved) startTurn('Starting the run', approval.plan_message_id);
    api.agentApprove(projectId, message.id, approved).then(
      (answer) => {
        const turnId = answer?.turn_id;
        if (turnId) bindTurn(turnId);
        if (!approved) deps.reloadOpen();
      },
      (failure) => {
        deps.fail(failure);
        deps.setTurn(null);
        deps.reloadOpen();
      },
    );
  };

  const startTemplate = (templateId: string, values: Record<string, string>, nodeIds: string[]) => {
    const projectId = deps.openNow();
    deps.closeTemplates();
    // The templates button is off while a turn runs: the composer takes the focus instead.
    deps.composer()?.focus();
    if (!projectId || deps.turn()) {
      deps.setError('Wait for the current job to finish first.');
      return;
    }
    deps.setError(null);
    deps.forceScroll();
    startTurn('Staging the template', null);
    api.agentUseTemplate(projectId, templateId, values, nodeIds).then(
      (answer) => {
        track('template_used', { template: /^[a-z-]+$/u.test(templateId) ? templateId : 'mine' });
        deps.clearChips(projectId);
        bindTurn(answer.turn_id);
        if (answer.user_message) deps.upsertMessage(answer.user_message as Message);
      },
      (failure) => {
        deps.setTurn(null);
        deps.fail(failure);
      },
    );
  };

  const saveResult = (node: Node) => {
    deps.composer()?.showSaved(null);
    api
      .saveArtifact(node.id, (path) => deps.composer()?.showSaved(path))
      .then((saved) => {
        if (saved) track('result_saved', { kind: node.output_kind ?? 'unknown' });
      }, deps.fail);
  };

  return {
    startTurn,
    bindTurn,
    stopTurn,
    answerQuestion,
    approve,
    startTemplate,
    saveResult,
    /** A text sent by a button: a suggestion, a retry, a redo. */
    sendText: (text: string) => send(text, false),
    sendDraft: (text: string) => send(text, true),
    /** An example about a file of the user's fills the draft; any other is sent. */
    onExample: (text: string) => (exampleNeedsFile(text) ? setDraft(text) : send(text, false)),
    /** A hint fills the draft and puts the focus on it. */
    onHint: (text: string) => {
      setDraft(text);
      deps.composer()?.focus();
    },
  };
}

export type ChatActions = ReturnType<typeof chatActionsWith>;
