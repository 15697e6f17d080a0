// The signed-in user's workspace: projects, the open project's chat and timeline, the composer.
import { FilePlusCorner, LayoutTemplate, Sparkles, X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent } from 'react';
import type { AccountState } from '../bridge/accountRecords';
import { takeTutorialDue } from '../account/tutorial';
import { onCreditsStatus } from '../providers/credits';
import { appEvents as defaultEvents, type AppEvents } from '../core/events';
import { track } from '../feedback/analytics';
import { errorText, MEDIA_EXTENSIONS } from '../core/format';
import { HelpDialog, type HelpContext } from '../feedback/HelpDialog';
import { clearInvite, readInvite } from '../core/invite';
import type { ProviderStatus } from '../providers/keyStatus';
import { providerPlaceholders } from '../keys/providerPlaceholders';
import type { AgentEvent, Message, Node, Project } from '../core/records';
import { useTheme } from '../core/theme';
import {
  DEFAULT_AGENT_SETTINGS,
  patchMeta,
  readMeta,
  readPlan,
  type AgentPlan,
  type AgentQuestion,
  type AgentSettings,
  type BrainStatus,
} from './agentRecords';
import { Composer, COMPOSER_INPUT_ID } from './composer/Composer';
import {
  acceptedExtensions,
  ALLOWANCE_NOTICE_AT,
  composerPlaceholder,
  dragHasFiles,
  exampleNeedsFile,
  pathExtension,
  splitByExtension,
} from './composer/composerText';
import { chooseInBrowser, servedToBrowser } from './composer/browserFiles';
import { registerDroppedFiles } from './composer/droppedFiles';
import { MessageList } from './MessageList';
import { optimisticId } from './optimisticId';
import { isLocalCard, selectedCard, stepInputs, stepStates } from './plan';
import { askNotificationPermission, notificationText, notifyUser } from './jobNotices';
import { currentVersions, parseMessages, pendingQuestion } from './messageView';
import { AutoRunPopover } from './reply/AutoRunPopover';
import { ReplyLog, useReplyLog } from './reply/ReplyLog';
import type { RunningTurn } from './runningTurn';
import type { PlanActions } from './plancard';
import { InviteDialog } from './dialogs/InviteDialog';
import { TutorialDialog } from './dialogs/TutorialDialog';
import { ProvidersDialog } from './providers/ProvidersDialog';
import { TemplatesDialog } from './templates';
import { workspaceApi, type InviteClaim, type WorkspaceApi } from './workspaceApi';
import { ProjectRail } from './rail/ProjectRail';
import { Timeline } from './timeline/Timeline';
import { SpeakToggle } from './voice/SpeakToggle';
import { canSpeak, readAloudStored, speakText, stopSpeaking, storeReadAloud } from './voice/speech';
import { VoiceButton } from './voice/VoiceButton';
import { Topbar } from './Topbar';
import { useScrollStick } from './useScrollStick';
import './workspace.css';

export interface WorkspaceProps {
  account: AccountState;
  onAccountChange: () => void;
  onSignOut: () => void;
  /** The facade and the event bus; tests hand in their own. */
  api?: WorkspaceApi;
  events?: AppEvents;
}

type Drawer = 'rail' | 'timeline' | null;

const upsertById = <T extends { id: string }>(list: readonly T[], record: T): T[] =>
  list.some((entry) => entry.id === record.id) ? list.map((entry) => (entry.id === record.id ? record : entry)) : [...list, record];

export function Workspace({ account, onAccountChange, onSignOut, api = workspaceApi, events = defaultEvents }: WorkspaceProps) {
  const theme = useTheme();
  const userId = account.user?.id ?? null;
  const [projects, setProjects] = useState<Project[]>([]);
  const [currentId, setCurrentId] = useState<string | null>(null);
  const [nodes, setNodes] = useState<Node[]>([]);
  const [messages, setMessages] = useState<Message[]>([]);
  const [providers, setProviders] = useState<ProviderStatus[]>(providerPlaceholders);
  const [attachments, setAttachments] = useState<Node[]>([]);
  const [templatesOpen, setTemplatesOpen] = useState(false);
  const [draft, setDraft] = useState('');
  const [voiceNotice, setVoiceNotice] = useState<string | null>(null);
  const [savedTo, setSavedTo] = useState<string | null>(null);
  const [readAloud, setReadAloud] = useState(readAloudStored);
  const [focusSignal, setFocusSignal] = useState(0);
  const [runningTurn, setRunningTurn] = useState<RunningTurn | null>(null);
  const [brain, setBrain] = useState<BrainStatus | null>(null);
  const [settings, setSettings] = useState<AgentSettings>(DEFAULT_AGENT_SETTINGS);
  const [localAllowed, setLocalAllowed] = useState(false);
  const [providersOpen, setProvidersOpen] = useState(false);
  const [helpContext, setHelpContext] = useState<HelpContext | null>(null);
  const [tutorialOpen, setTutorialOpen] = useState(false);
  const [inviteDialog, setInviteDialog] = useState<{ claimed: InviteClaim | null } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [statuses, setStatuses] = useState<Map<string, string>>(() => new Map());
  const [activeStepId, setActiveStepId] = useState<string | null>(null);
  const [queuedIds, setQueuedIds] = useState<string[]>([]);
  const [answerFiles, setAnswerFiles] = useState<Node[]>([]);
  const [renaming, setRenaming] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [importing, setImporting] = useState(0);
  const [drawer, setDrawer] = useState<Drawer>(null);

  // Event handlers and answers that arrive later judge against the project open at that moment.
  const currentRef = useRef<string | null>(null);
  currentRef.current = currentId;
  const latestLoad = useRef(new Map<string, number>());
  const loadCount = useRef(0);
  const dragDepth = useRef(0);
  const turnRef = useRef<RunningTurn | null>(null);
  turnRef.current = runningTurn;
  const readAloudRef = useRef(readAloud);
  readAloudRef.current = readAloud;

  const fail = useCallback((failure: unknown) => setError(errorText(failure)), []);
  const replies = useReplyLog(messages);
  const { prime: primeReplies } = replies;

  // Arriving on the workspace puts the focus in the composer, unless something took it already.
  useLayoutEffect(() => {
    if (!document.activeElement || document.activeElement === document.body) document.getElementById(COMPOSER_INPUT_ID)?.focus();
  }, []);

  const refreshBrain = useCallback(() => {
    api.agentBrainStatus().then((next) => setBrain(next), () => undefined);
  }, [api]);

  const refreshProviders = useCallback(async () => {
    setProviders(await api.listProviderStatus());
    refreshBrain();
  }, [api, refreshBrain]);

  const reloadProjects = useCallback(async () => {
    const list = await api.listProjects();
    setProjects(list);
    return list;
  }, [api]);

  // Only the newest load of the project still open is applied: a slow answer for a project the
  // user has left would otherwise paint its messages into the one open now.
  const loadProject = useCallback(
    async (id: string) => {
      const ticket = ++loadCount.current;
      latestLoad.current.set(id, ticket);
      const [nextNodes, nextMessages] = await Promise.all([api.listNodes(id), api.listMessages(id)]);
      if (currentRef.current !== id || latestLoad.current.get(id) !== ticket) return;
      primeReplies(id, nextMessages);
      setNodes(nextNodes);
      setMessages(nextMessages);
    },
    [api, primeReplies],
  );

  const reloadOpen = useCallback(() => {
    const id = currentRef.current;
    if (id) loadProject(id).catch(() => undefined);
  }, [loadProject]);

  const visibleTurn = runningTurn && runningTurn.projectId === currentId ? runningTurn : null;
  const parsed = useMemo(() => parseMessages(messages), [messages]);
  const stick = useScrollStick([messages, nodes.length, visibleTurn?.steps.length, visibleTurn?.label]);
  const forceScroll = stick.force;

  // Start: providers, brain, projects and on-device tools, once for the life of the view (also
  // when a development build mounts the view twice).
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    api.listProviderStatus().then(setProviders, fail);
    refreshBrain();
    (async () => {
      let list = await reloadProjects();
      if (list.length === 0) {
        await api.createProject('First project');
        list = await reloadProjects();
      }
      setCurrentId(list[0]?.id ?? null);
    })().catch(fail);
    api.localToolsAllowed().then(setLocalAllowed, () => undefined);
    if (userId && takeTutorialDue(userId)) setTutorialOpen(true);
  }, [api, fail, refreshBrain, reloadProjects, userId]);

  // Opening a project.
  useEffect(() => {
    if (currentId === null) return;
    setAttachments([]);
    setAnswerFiles([]);
    forceScroll();
    loadProject(currentId).catch((failure) => currentRef.current === currentId && fail(failure));
    api.agentSettings(currentId).then(
      (next) => currentRef.current === currentId && setSettings(next),
      () => undefined,
    );
  }, [api, currentId, fail, loadProject, forceScroll]);

  // A stored invite code is claimed whenever the signed-in user changes; it stays for a later try on failure.
  const claimedFor = useRef<string | null>(null);
  useEffect(() => {
    const code = readInvite();
    if (!userId || code === null || claimedFor.current === userId) return;
    claimedFor.current = userId;
    api.claimInvite(code).then((claimed) => {
      clearInvite();
      setInviteDialog({ claimed });
    }, () => undefined);
  }, [api, userId]);

  // Credits that arrive later replace the fal status's balance and daily allowance.
  useEffect(
    () =>
      onCreditsStatus((status) => {
        if (!status) return;
        setProviders((list) =>
          list.map((provider) =>
            provider.id === 'fal' && provider.credits
              ? { ...provider, credits: { ...provider.credits, balance: status.balance, daily_left: status.daily_left } }
              : provider,
          ),
        );
      }),
    [],
  );

  // The dialog shows the Talvo credits balance: ask for one synchronised with the service. The
  // answer reaches the providers through the credits listener above; a failed read keeps the old one.
  useEffect(() => {
    if (providersOpen) api.refreshCredits().catch(() => undefined);
  }, [api, providersOpen]);

  // Following the agent.
  useEffect(() => {
    const onAgent = (event: AgentEvent) => {
      const detail = event as AgentEvent & Record<string, unknown>;
      const label = typeof detail.label === 'string' ? detail.label : null;
      if (event.kind === 'thinking' || event.kind === 'tool') {
        setRunningTurn((previous) => ({
          projectId: event.project_id,
          turnId: event.turn_id,
          label: label ?? previous?.label ?? 'Thinking',
          steps: previous && (previous.turnId === event.turn_id || previous.turnId === null) ? previous.steps : [],
          stopping: previous?.stopping ?? false,
          planId: previous?.planId ?? null,
        }));
        if (event.kind === 'tool' && detail.tool === 'run_step' && typeof detail.step_id === 'string') setActiveStepId(detail.step_id);
        return;
      }
      if (event.kind === 'tool_result') {
        setRunningTurn((previous) =>
          previous
            ? {
                ...previous,
                steps: [
                  ...previous.steps,
                  {
                    tool: String(detail.tool ?? ''),
                    label: label ?? '',
                    summary: typeof detail.summary === 'string' ? detail.summary : '',
                    ok: detail.ok !== false,
                  },
                ],
              }
            : previous,
        );
        if (detail.tool === 'run_step') {
          setActiveStepId(null);
          if (detail.ok !== false && label) notifyUser('Step finished', label, 'step');
        }
        return;
      }
      if (event.kind === 'done') {
        const status = typeof detail.status === 'string' ? detail.status : null;
        if (status) track('turn_finished', { status });
        const finalMessage = detail.message as Message | undefined;
        const notice = status ? notificationText(status, finalMessage?.role === 'assistant' ? finalMessage.content : null) : null;
        if (notice) notifyUser(notice.title, notice.body, 'job');
        setRunningTurn(null);
        setActiveStepId(null);
        refreshBrain();
        reloadProjects().catch(() => undefined);
        if (event.project_id === currentRef.current) reloadOpen();
        return;
      }
      const message = detail.message as Message | undefined;
      if (!message || event.project_id !== currentRef.current) return;
      setMessages((list) => upsertById(list, message));
      if (event.kind === 'job') {
        setRunningTurn((previous) => (previous && previous.turnId === event.turn_id ? { ...previous, planId: message.id } : previous));
      }
      if ((event.kind === 'message' || event.kind === 'ask') && message.role === 'assistant' && message.content.trim() !== '' && readAloudRef.current) {
        speakText(message.content);
      }
    };
    const offAgent = events.on('agent://event', onAgent);
    const offStatus = events.on('run-status', ({ node_id, status }) =>
      setStatuses((map) => new Map(map).set(node_id, status)),
    );
    const offNode = events.on('node-updated', (node) => {
      if (node.project_id === currentRef.current) setNodes((list) => upsertById(list, node));
    });
    return () => {
      offAgent();
      offStatus();
      offNode();
    };
  }, [events, refreshBrain, reloadOpen, reloadProjects]);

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

  const currentProject = projects.find((project) => project.id === currentId) ?? null;
  const nodesById = useMemo(() => new Map(nodes.map((node) => [node.id, node])), [nodes]);
  const headNode = currentProject?.head_node_id ? (nodesById.get(currentProject.head_node_id) ?? null) : null;
  const busy = runningTurn !== null || activeStepId !== null;
  const question = pendingQuestion(parsed);
  const versions = useMemo(() => currentVersions(parsed), [parsed]);
  const falCredits = providers.find((provider) => provider.id === 'fal' && !provider.connected)?.credits ?? null;
  const filesQuestion = question && question.ask.kind === 'files' && runningTurn === null ? question : null;
  const otherTurn = runningTurn !== null && visibleTurn === null;

  const bindTurn = useCallback(
    (turnId: string) => {
      const turn = turnRef.current;
      if (!turn || turn.turnId !== null) return;
      setRunningTurn({ ...turn, turnId });
      if (turn.stopping) api.agentStop(turnId).catch(fail);
    },
    [api, fail],
  );

  const startTurn = (label: string, planId: string | null) => {
    const turn: RunningTurn = { projectId: currentRef.current ?? '', turnId: null, label, steps: [], stopping: false, planId };
    turnRef.current = turn;
    setRunningTurn(turn);
  };

  const answerQuestion = (message: Message, text: string, nodeIds: string[]) => {
    const projectId = currentRef.current;
    const meta = readMeta(message);
    const ask = meta.ask;
    if (!projectId || runningTurn || !ask || ask.status !== 'pending') return;
    setError(null);
    stick.force();
    const titles = nodeIds.map((id) => nodesById.get(id)?.title ?? 'a file');
    const shown = text !== '' ? text : `Added ${titles.join(', ')}`;
    setMessages((list) => upsertById(list, patchMeta(message, { ask: { ...ask, status: 'answered', answer: shown } })));
    setAnswerFiles([]);
    startTurn('Thinking', meta.plan_message_id ?? openJobMessageId(messages));
    api.agentAnswer(projectId, message.id, text, nodeIds).then(
      (answer) => {
        const { turn_id, user_message } = answer;
        bindTurn(turn_id);
        if (user_message) setMessages((list) => upsertById(list, user_message));
      },
      (failure) => {
        fail(failure);
        setRunningTurn(null);
        reloadOpen();
      },
    );
  };

  const sendMessage = (given?: string) => {
    const fromDraft = given === undefined;
    const text = (given ?? draft).trim();
    const projectId = currentRef.current;
    if (!projectId || text === '' || otherTurn) return;
    setError(null);
    stick.force();
    const chipIds = attachments.map((node) => node.id);
    if (question && !visibleTurn) {
      if (fromDraft) setDraft('');
      setAttachments([]);
      answerQuestion(question.message, text, chipIds);
      return;
    }
    const toJob = visibleTurn !== null;
    const inputIds = chipIds.length > 0 ? chipIds : !toJob && headNode?.status === 'done' ? [headNode.id] : [];
    const optimistic: Message = {
      id: optimisticId(),
      project_id: projectId,
      role: 'user',
      content: text,
      plan_json: null,
      created_at: new Date().toISOString(),
      meta_json: null,
    };
    setMessages((list) => [...list, optimistic]);
    if (toJob) setQueuedIds((ids) => [...ids, optimistic.id]);
    if (fromDraft) setDraft('');
    if (!toJob) startTurn('Thinking', null);
    api.agentSend(projectId, text, inputIds).then(
      (answer) => {
        const { turn_id, user_message } = answer;
        track('prompt_sent', { attachments: inputIds.length });
        setAttachments([]);
        if (!toJob) bindTurn(turn_id);
        if (user_message) {
          setMessages((list) =>
            list.filter((entry) => entry.id !== user_message.id).map((entry) => (entry.id === optimistic.id ? user_message : entry)),
          );
          if (toJob) setQueuedIds((ids) => ids.map((id) => (id === optimistic.id ? user_message.id : id)));
        }
      },
      (failure) => {
        fail(failure);
        if (!toJob) setRunningTurn(null);
        setMessages((list) => list.filter((entry) => entry.id !== optimistic.id));
        if (fromDraft) setDraft(text);
      },
    );
  };

  const stopTurn = () => {
    const turn = turnRef.current;
    if (!turn) return;
    setRunningTurn({ ...turn, stopping: true });
    if (turn.turnId) api.agentStop(turn.turnId).catch(fail);
  };

  // One file after another, so input nodes are made in the order given; the attach button
  // spins while any import runs. A file that fails ends the run, but the nodes made before it
  // are answered with the failure, so they are still attached and shown.
  const addInputs = async (projectId: string, paths: readonly string[]) => {
    const added: Node[] = [];
    let failure: unknown = null;
    setImporting((count) => count + 1);
    try {
      for (const path of paths) added.push(await api.addInputNode(projectId, path));
    } catch (caught) {
      failure = caught;
    } finally {
      setImporting((count) => count - 1);
    }
    if (added.length > 0 || failure === null) track('files_attached', { count: added.length });
    return { added, failure };
  };

  // The project is shown again with whatever was added, then a failure goes on to the error bar.
  const showAdded = async (projectId: string, failure: unknown) => {
    await loadProject(projectId);
    await reloadProjects();
    if (failure !== null) throw failure;
  };

  const attachPaths = async (paths: readonly string[]) => {
    const projectId = currentRef.current;
    if (!projectId || paths.length === 0) return;
    const { added, failure } = await addInputs(projectId, paths);
    if (added.length === 0 && failure !== null) throw failure;
    setAttachments((list) => [...list, ...added]);
    await showAdded(projectId, failure);
  };

  const attachFiles = () => {
    if (!currentRef.current) return;
    if (servedToBrowser()) {
      chooseInBrowser(MEDIA_EXTENSIONS, true).then((files) => takeFiles(files, null), fail);
      return;
    }
    api.pickFiles().then(attachPaths).catch(fail);
  };

  const attachAnswerFiles = async (paths: readonly string[], ask: AgentQuestion) => {
    const projectId = currentRef.current;
    if (!projectId || paths.length === 0) return;
    const { added, failure } = await addInputs(projectId, paths);
    if (added.length === 0 && failure !== null) throw failure;
    const kinds = ask.accept ?? [];
    const kept = kinds.length > 0 ? added.filter((node) => kinds.includes(node.output_kind ?? '')) : added;
    if (kept.length < added.length) setError(`That question needs ${kinds.join(' or ')} files, so the others were left out.`);
    setAnswerFiles((list) => (ask.multiple ? [...list, ...kept] : kept.slice(-1)));
    await showAdded(projectId, failure);
  };

  const chooseAnswerFiles = (ask: AgentQuestion) => {
    if (!currentRef.current) return;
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

  const useAsInput = (node: Node) => {
    setAttachments((list) => (list.some((entry) => entry.id === node.id) ? list : [...list, node]));
    setDrawer(null);
  };

  const dropFiles = (files: File[]) => takeFiles(files, filesQuestion);

  // Dropped files, and under --serve the browser's chosen ones: for the open files question, else attachments.
  function takeFiles(files: File[], filesQuestion: { ask: AgentQuestion } | null) {
    if (!currentRef.current || files.length === 0) return;
    const kinds = filesQuestion?.ask.accept ?? [];
    const { accepted, rejected } = splitByExtension(files, filesQuestion ? acceptedExtensions(kinds) : MEDIA_EXTENSIONS);
    const names = rejected.map((file) => file.name).join(', ');
    const rejection =
      rejected.length === 0
        ? null
        : filesQuestion
          ? `That question needs ${kinds.length > 0 ? kinds.join(' or ') : 'media'} files, so ${names} was left out.`
          : `Talvo works from images, video, audio and 3D files, so ${names} was left out.`;
    if (accepted.length === 0) {
      setError(rejection);
      return;
    }
    const paths = registerDroppedFiles(accepted);
    const done = filesQuestion
      ? attachAnswerFiles(filesQuestion.ask.multiple ? paths : paths.slice(0, 1), filesQuestion.ask)
      : attachPaths(paths);
    done.catch(fail).finally(() => rejection && setError(rejection));
  }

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
      dropFiles(Array.from(event.dataTransfer.files));
    },
  };

  const newProject = () => {
    setDrawer(null);
    (async () => {
      const created = await api.createProject(`Project ${projects.length + 1}`);
      await reloadProjects();
      setCurrentId(created.id);
      setRenaming(true);
    })().catch(fail);
  };

  const rename = (text: string | null) => {
    setRenaming(false);
    const name = text?.trim() ?? '';
    if (!currentProject || name === '' || name === currentProject.name) return;
    api
      .renameProject(currentProject.id, name)
      .then(() => reloadProjects())
      .catch(fail);
  };

  const changeSettings = (next: AgentSettings) => {
    const projectId = currentRef.current;
    if (!projectId) return;
    setSettings(next);
    api.setAgentSettings(projectId, next).then(
      (stored) => currentRef.current === projectId && setSettings(stored),
      fail,
    );
  };

  const changeLocalAllowed = (allowed: boolean) => {
    setLocalAllowed(allowed);
    api.setLocalToolsAllowed(allowed).catch(fail);
  };

  const onExample = (text: string) => {
    if (exampleNeedsFile(text)) setDraft(text);
    else sendMessage(text);
  };

  const approve = (message: Message, approved: boolean) => {
    const projectId = currentRef.current;
    const approval = readMeta(message).approval;
    if (!projectId || busy || !approval) return;
    const status = approved ? 'approved' : 'declined';
    setMessages((list) => upsertById(list, patchMeta(message, { approval: { ...approval, status } })));
    if (approved) startTurn('Starting the run', approval.plan_message_id);
    api.agentApprove(projectId, message.id, approved).then(
      (answer) => {
        const turnId = answer?.turn_id;
        if (turnId) bindTurn(turnId);
        if (!approved) reloadOpen();
      },
      (failure) => {
        fail(failure);
        setRunningTurn(null);
        reloadOpen();
      },
    );
  };

  const saveResult = (node: Node) => {
    setSavedTo(null);
    api.saveArtifact(node.id, setSavedTo).then((saved) => {
      if (saved) track('result_saved', { kind: node.output_kind ?? 'unknown' });
    }, fail);
  };

  const useTemplate = (templateId: string, values: Record<string, string>, nodeIds: string[]) => {
    const projectId = currentRef.current;
    setTemplatesOpen(false);
    // The templates button is off while a turn runs: the composer takes the focus instead.
    setFocusSignal((n) => n + 1);
    if (!projectId || runningTurn) {
      setError('Wait for the current job to finish first.');
      return;
    }
    setError(null);
    stick.force();
    startTurn('Staging the template', null);
    api.agentUseTemplate(projectId, templateId, values, nodeIds).then(
      (answer) => {
        track('template_used', { template: /^[a-z-]+$/u.test(templateId) ? templateId : 'mine' });
        setAttachments([]);
        bindTurn(answer.turn_id);
        if (answer.user_message) setMessages((list) => upsertById(list, answer.user_message as Message));
      },
      (failure) => {
        setRunningTurn(null);
        fail(failure);
      },
    );
  };

  // The node ids a step runs from, in input order; null while an input waits on an earlier step.
  const stepInputIds = (message: Message, plan: AgentPlan, stepIndex: number): string[] | null => {
    const step = plan.steps[stepIndex];
    if (!step) return null;
    const states = stepStates(plan, readMeta(message), nodes, { activeStepId, turnLive: visibleTurn !== null });
    const inputs = stepInputs(plan, step, states, nodesById);
    if (inputs.some((input) => input.waitingOn !== null)) return null;
    return inputs.flatMap((input) => (input.node ? [input.node.id] : []));
  };

  const planActionsFor = (message: Message): PlanActions => ({
    onRunPlan: () => {
      const projectId = currentRef.current;
      if (!projectId || busy) return;
      setError(null);
      askNotificationPermission().catch(() => undefined);
      stick.force();
      startTurn('Starting the job', message.id);
      const plan = readPlan(message);
      // Running a plan that needs on-device tools allows them.
      if (!localAllowed && plan?.steps.some((step) => isLocalCard(selectedCard(step)))) {
        setLocalAllowed(true);
        api.setLocalToolsAllowed(true).catch(fail);
      }
      api.agentRunPlan(projectId, message.id).then(
        (answer) => {
          track('plan_run', { steps: plan?.steps.length ?? 0 });
          bindTurn(answer.turn_id);
        },
        (failure) => {
          fail(failure);
          setRunningTurn(null);
          reloadOpen();
        },
      );
    },
    onStop: stopTurn,
    onPrepare: (plan, stepIndex, card, prompt) => {
      const inputIds = stepInputIds(message, plan, stepIndex);
      if (inputIds === null) return Promise.reject(new Error('waiting for an earlier step'));
      const capability = plan.steps[stepIndex]?.capability ?? '';
      return api.prepareRun({ card, prompt, capability, input_node_ids: inputIds }).catch((failure: unknown) => {
        fail(failure);
        throw failure;
      });
    },
    onRun: (plan, stepIndex, card, prompt, prepared) => {
      const projectId = currentRef.current;
      const step = plan.steps[stepIndex];
      if (!projectId || busy || !step) return;
      const inputIds = stepInputIds(message, plan, stepIndex);
      if (inputIds === null) {
        setError('Run the earlier step first so this one has its input.');
        return;
      }
      setError(null);
      setActiveStepId(step.id);
      const request = { project_id: projectId, step_id: step.id, step_title: step.title, capability: step.capability, card, prompt, input_node_ids: inputIds, prepared };
      api
        .runStep(request)
        .then(async (made) => {
          const result = made.find((node) => node.status === 'done') ?? made[0] ?? null;
          if (result?.status === 'failed' && result.error) setError(result.error);
          await reloadProjects();
          await loadProject(projectId);
          if (result?.status === 'done') planActionsFor(message).onSelectVersion(step.id, result.id);
        })
        .catch((failure: unknown) => {
          fail(failure);
          reloadOpen();
        })
        .finally(() => setActiveStepId(null));
    },
    onSelectVersion: (stepId, nodeId) => {
      const projectId = currentRef.current;
      if (!projectId) return;
      // Patched on the message as it is in the list now, which a reload may have replaced.
      setMessages((list) =>
        list.map((entry) =>
          entry.id === message.id ? patchMeta(entry, { current: { ...(readMeta(entry).current ?? {}), [stepId]: nodeId ?? '' } }) : entry,
        ),
      );
      api.agentSelectOutput(projectId, message.id, stepId, nodeId).catch((failure) => {
        fail(failure);
        reloadOpen();
      });
    },
    onSetModel: (stepId, modelId) => {
      const projectId = currentRef.current;
      const plan = readPlan(message);
      if (!projectId || !plan) return;
      const steps = plan.steps.map((step) => (step.id === stepId ? { ...step, selected: modelId } : step));
      const plan_json = JSON.stringify({ ...plan, steps, inputs: plan.inputs ?? [], notes: plan.notes ?? [] });
      setMessages((list) => upsertById(list, { ...message, plan_json }));
      api.agentSetStepModel(projectId, message.id, stepId, modelId).catch((failure) => {
        fail(failure);
        reloadOpen();
      });
    },
    onRedo: (stepIndex, text) => sendMessage(`Redo step ${stepIndex + 1}${text ? `: ${text}` : ''}`),
    onUseAsInput: useAsInput,
    onSave: saveResult,
    onSaveTemplate: (name) => {
      const projectId = currentRef.current;
      if (!projectId) return Promise.resolve();
      return api.agentSaveTemplate(projectId, message.id, name).then(() => track('template_saved'));
    },
  });

  const remaining = brain?.tier === 'included' ? brain.remaining : null;
  const notice =
    voiceNotice !== null ? (
      <span className="voice-notice">{voiceNotice}</span>
    ) : savedTo !== null ? (
      <span className="saved-notice" role="status" title={savedTo}>
        Saved to {savedTo}
      </span>
    ) : remaining !== null && remaining !== undefined && remaining <= ALLOWANCE_NOTICE_AT ? (
      <span
        className="allowance"
        title="Each request to the agent uses one to three. They come back every day, and a fal or Replicate key keeps the agent going past them."
      >
        <Sparkles size={12} aria-hidden="true" />
        <span className="allowance-long">
          {remaining} included request{remaining === 1 ? '' : 's'} left today
        </span>
        <span className="allowance-short">{remaining} left</span>
      </span>
    ) : null;

  const hint = question && !visibleTurn ? 'Enter sends your answer' : visibleTurn ? 'Enter adds this to the job' : null;
  const email = account.user?.email ?? null;
  const closeDrawerAnd = (action: () => void) => () => {
    setDrawer(null);
    action();
  };

  return (
    <div className="app" data-screen="workspace" data-drawer={drawer ?? undefined}>
      {/* A button, not a link: a link's address would be recorded with the page's own address. */}
      <button type="button" className="skip-link" onClick={() => document.getElementById(COMPOSER_INPUT_ID)?.focus()}>
        Skip to the message box
      </button>
      <ProjectRail
        projects={projects}
        currentId={currentId}
        providers={providers}
        theme={theme.mode}
        onTheme={theme.setMode}
        account={account}
        onAccountChange={onAccountChange}
        onSignOut={onSignOut}
        onSelect={(id) => {
          setCurrentId(id);
          setDrawer(null);
        }}
        onNew={newProject}
        onSettings={closeDrawerAnd(() => setProvidersOpen(true))}
        onHelp={closeDrawerAnd(() => setHelpContext({ project: currentId ?? undefined }))}
        onInvite={closeDrawerAnd(() => setInviteDialog({ claimed: null }))}
        onTutorial={closeDrawerAnd(() => setTutorialOpen(true))}
      />
      <main className="main drop-target" {...dragProps}>
        {dragging && (
          <div className="drop-overlay" aria-hidden="true">
            <span className="drop-icon">
              <FilePlusCorner size={28} />
            </span>
            <strong>{filesQuestion ? 'Drop to answer' : 'Drop to attach'}</strong>
            <span className="muted small">{filesQuestion?.ask.question ?? 'Images, video, audio or 3D files'}</span>
          </div>
        )}
        <Topbar
          project={currentProject}
          renaming={renaming}
          brain={brain}
          providers={providers}
          creditsBalance={falCredits?.balance ?? null}
          onStartRename={() => setRenaming(true)}
          onRename={rename}
          onOpenRail={() => setDrawer('rail')}
          onOpenTimeline={() => setDrawer('timeline')}
          onProviders={() => setProvidersOpen(true)}
          onTutorial={() => setTutorialOpen(true)}
        />
        <div
          className="messages"
          ref={stick.listRef}
          onScroll={stick.onScroll}
          onLoadCapture={stick.onMediaLoad}
          onLoadedMetadataCapture={stick.onMediaLoad}
        >
          <MessageList
            parsed={parsed}
            nodes={nodes}
            nodesById={nodesById}
            statuses={statuses}
            activeStepId={activeStepId}
            queuedMessageIds={queuedIds}
            answerFiles={answerFiles}
            pendingQuestionId={question?.message.id ?? null}
            visibleTurn={visibleTurn}
            running={runningTurn !== null}
            busy={busy}
            brain={brain}
            localAllowed={localAllowed}
            creditsBalance={falCredits?.balance ?? null}
            email={email}
            preview={account.mode === 'preview'}
            projectId={currentId}
            planActions={planActionsFor}
            onExample={onExample}
            onSend={sendMessage}
            onConnect={() => setProvidersOpen(true)}
            onHelpFailed={(text) => setHelpContext({ category: 'failed', error: text, project: currentId ?? undefined })}
            onApprove={approve}
            onAnswer={answerQuestion}
            onChooseFiles={chooseAnswerFiles}
            onRemoveAnswerFile={(id) => setAnswerFiles((list) => list.filter((node) => node.id !== id))}
            onSave={saveResult}
            onUseAsInput={useAsInput}
            onHint={(text) => {
              setDraft(text);
              setFocusSignal((n) => n + 1);
            }}
          />
        </div>
        <ReplyLog entries={replies.entries} />
        {error !== null && (
          <div className="error-bar" role="alert">
            <span>{error}</span>
            <button type="button" className="btn icon ghost small" title="Dismiss" aria-label="Dismiss" onClick={() => setError(null)}>
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        )}
        <Composer
          value={draft}
          running={visibleTurn !== null}
          busy={otherTurn}
          placeholder={composerPlaceholder(brain, visibleTurn ? null : (question?.ask ?? null), visibleTurn !== null)}
          hint={hint}
          focusSignal={focusSignal}
          attachments={attachments}
          importing={importing > 0}
          headNode={question || visibleTurn ? null : headNode}
          voice={<VoiceButton value={draft} disabled={otherTurn} onChange={setDraft} onNotice={setVoiceNotice} />}
          controls={
            <>
              {brain && brain.tier !== 'none' && (
                <>
                  <button
                    type="button"
                    className="btn icon ghost"
                    title="Templates: ready-made steps to make the same kind of thing again"
                    aria-label="Templates"
                    disabled={runningTurn !== null}
                    onClick={() => setTemplatesOpen(true)}
                  >
                    <LayoutTemplate size={16} aria-hidden="true" />
                  </button>
                  <AutoRunPopover settings={settings} onChange={changeSettings} />
                </>
              )}
              {canSpeak() && (
                <SpeakToggle
                  on={readAloud}
                  onToggle={() => {
                    const next = !readAloud;
                    if (!next) stopSpeaking();
                    storeReadAloud(next);
                    setReadAloud(next);
                  }}
                />
              )}
            </>
          }
          notice={notice}
          onChange={(text) => {
            setDraft(text);
            setVoiceNotice(null);
            setSavedTo(null);
          }}
          onSend={() => sendMessage()}
          onStop={stopTurn}
          onAttach={attachFiles}
          onRemoveAttachment={(id) => setAttachments((list) => list.filter((node) => node.id !== id))}
        />
        {templatesOpen && currentId !== null && (
          <TemplatesDialog
            nodes={nodes}
            attached={attachments}
            onClose={() => setTemplatesOpen(false)}
            onUse={useTemplate}
            onAttach={attachFiles}
            api={api}
          />
        )}
      </main>
      <Timeline
        nodes={nodes}
        headId={currentProject?.head_node_id ?? null}
        statuses={statuses}
        current={versions}
        onRevert={(node) => {
          const projectId = currentRef.current;
          if (!projectId) return;
          api
            .setHead(projectId, node.id)
            .then(() => reloadProjects())
            .catch(fail);
        }}
        onUseAsInput={useAsInput}
        onClose={() => setDrawer(null)}
      />
      {drawer !== null && <button type="button" className="drawer-scrim" aria-label="Close" onClick={() => setDrawer(null)} />}
      {providersOpen && (
        <ProvidersDialog
          providers={providers}
          localAllowed={localAllowed}
          onLocalAllowed={changeLocalAllowed}
          preview={account.mode === 'preview'}
          onClose={() => setProvidersOpen(false)}
          onChanged={refreshProviders}
        />
      )}
      {inviteDialog && <InviteDialog claimed={inviteDialog.claimed} onClose={() => setInviteDialog(null)} />}
      {helpContext && <HelpDialog email={email} context={helpContext} onClose={() => setHelpContext(null)} />}
      {tutorialOpen && <TutorialDialog onClose={() => setTutorialOpen(false)} />}
    </div>
  );
}

/** The newest message whose job is still going: an answer continues that job. */
function openJobMessageId(messages: readonly Message[]): string | null {
  for (let at = messages.length - 1; at >= 0; at -= 1) {
    const job = readMeta(messages[at]!).job;
    if (job && job.status !== 'done') return messages[at]!.id;
  }
  return null;
}
