// The workspace's state and what its controls do, grouped as the page lays them out: the open
// project, the agent's turn, the attachments, the dialogs and drawers, and the chat with its
// composer. Workspace.tsx draws from it and holds no state of its own.
import { useCallback, useEffect, useMemo, useRef, useState, type UIEvent } from 'react';
import type { AccountState } from '../bridge/accountRecords';
import { failureText } from '../bridge/failureText';
import { hostLost } from '../bridge/hostLink';
import { clearTutorialDue, tutorialDue } from '../account/tutorial';
import type { AppEvents } from '../core/events';
import { clearInvite, readInvite } from '../core/invite';
import { useLatest } from '../core/latest';
import type { Message, Node } from '../core/records';
import { onRunsElsewhere } from '../core/runsHere';
import { useTurnElsewhere } from '../core/useRunsHere';
import type { HelpContext } from '../feedback/HelpDialog';
import { DEFAULT_AGENT_SETTINGS, readMeta, type AgentSettings } from './agentRecords';
import { chatActionsWith, type ChatActionDeps } from './chatActions';
import type { ChatContextValue } from './chatContext';
import type { ComposerHandle } from './composer/DraftComposer';
import { useDrawerFocus, type Drawer } from './drawer';
import { useLatestDeps, useStableHandler } from './latestDeps';
import { parseMessages, pendingQuestion } from './messageView';
import { usePlanActions } from './planActions';
import { useReplyLog } from './reply/ReplyLog';
import { useAttachments } from './useAttachments';
import { heldWhileGone } from './heldWhileGone';
import { useFollowedTurn } from './useFollowedTurn';
import { useKeptDraft } from './useKeptDraft';
import { useProjectRecords } from './useProjectRecords';
import { useProviderStatus } from './useProviderStatus';
import { useScrollStick } from './useScrollStick';
import { useTemplateNodes, useWindowView } from './useWindowView';
import { readAloudStored, stopSpeaking, storeReadAloud } from './voice/speech';
import type { InviteClaim, WorkspaceApi } from './workspaceApi';

export interface WorkspaceOptions {
  account: AccountState;
  api: WorkspaceApi;
  events: AppEvents;
}

export function useWorkspace({ account, api, events: bus }: WorkspaceOptions) {
  const events = useMemo(() => heldWhileGone(bus), [bus]);
  const userId = account.user?.id ?? null;
  const email = account.user?.email ?? null;
  const preview = account.mode === 'preview';

  // Dialogs and drawers.
  const [templatesOpen, setTemplatesOpen] = useState(false);
  const [providersOpen, setProvidersOpen] = useState(false);
  const [helpContext, setHelpContext] = useState<HelpContext | null>(null);
  // The tutorial opens by itself once after onboarding marked it due.
  const [tutorialOpen, setTutorialOpen] = useState(() => userId !== null && tutorialDue(userId));
  const [inviteDialog, setInviteDialog] = useState<{ claimed: InviteClaim | null } | null>(null);
  const [drawer, setDrawer] = useState<Drawer>(null);
  const appFrame = useRef<HTMLDivElement>(null);
  const scrim = useRef<HTMLButtonElement>(null);

  const [readAloud, setReadAloud] = useState(readAloudStored);
  const [settings, setSettings] = useState<AgentSettings>(DEFAULT_AGENT_SETTINGS);
  const [localAllowed, setLocalAllowed] = useState(false);
  const [error, setShownError] = useState<string | null>(null);
  // While the program is gone its overlay is the one message: failures it causes are not shown.
  const setError = useCallback((text: string | null) => {
    if (text === null || !hostLost()) setShownError(text);
  }, []);
  const fail = useCallback((failure: unknown) => setError(failureText(failure)), [setError]);
  const [statuses, setStatuses] = useState<Map<string, string>>(() => new Map());
  const [queuedIds, setQueuedIds] = useState<string[]>([]);
  // The name field of the top bar, open for a project just made or for a rename.
  const [renaming, setRenaming] = useState<'new' | 'existing' | null>(null);
  const [focusAfterNaming, setFocusAfterNaming] = useState<{ to: 'composer' | 'row' } | null>(null);
  const composer = useRef<ComposerHandle>(null);
  const readAloudNow = useLatest(readAloud);

  // The reply log is told what the records show, from the first history on.
  const replies = useReplyLog();
  const records = useProjectRecords(api, replies.watch);
  const { open: openRecords, change: changeRecords, upsertNodes } = records;
  const { projects, currentId, nodes, messages, reloadProjects, loadProject, openNow } = records;

  const { providers, brain, refreshBrain, refreshProviders } = useProviderStatus(api, fail, providersOpen);

  // Following the agent: its messages go into the open project as they come; a finished turn
  // changes the project list (a new head) and the allowance, not what the page already holds.
  const followed = useFollowedTurn(events, {
    openProject: openNow,
    readAloud: () => readAloudNow.current,
    onMessage: (message) => {
      // The job waits on a go-ahead it asks for: the list is brought to it, wherever it stood
      // (the focus may have taken it up to the job's head).
      if (message.project_id === openNow() && readMeta(message).approval?.status === 'pending') stick.force();
      records.upsertMessage(message);
    },
    onFinished: () => {
      refreshBrain();
      reloadProjects().catch(() => undefined);
    },
  });
  const runningTurn = followed.turn;
  const activeStepId = followed.activeStepId;

  const visibleTurn = runningTurn && runningTurn.projectId === currentId ? runningTurn : null;
  // Another tab of the program runs a turn in the open project: this one shows it, and starts
  // nothing in the chat beside it.
  const turnInOtherTab = useTurnElsewhere(currentId) && visibleTurn === null;
  const otherTabBusy = useLatest(turnInOtherTab);
  const parsed = useMemo(() => parseMessages(messages), [messages]);
  const stick = useScrollStick([messages, nodes.length, visibleTurn?.steps.length, visibleTurn?.label]);
  const forceScroll = stick.force;

  // Start: projects and on-device tools, once for the life of the view (also
  // when a development build mounts the view twice).
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    (async () => {
      let list = await reloadProjects();
      if (list.length === 0) {
        await api.createProject('First project');
        list = await reloadProjects();
      }
      const first = list[0]?.id;
      if (first) openRecords(first);
    })().catch(fail);
    api.localToolsAllowed().then(setLocalAllowed, () => undefined);
    if (userId) clearTutorialDue(userId);
  }, [api, fail, reloadProjects, openRecords, userId]);

  // Opening a project.
  useEffect(() => {
    if (currentId === null) return;
    forceScroll();
    loadProject(currentId).catch((failure) => openNow() === currentId && fail(failure));
    api.agentSettings(currentId).then(
      (next) => openNow() === currentId && setSettings(next),
      () => undefined,
    );
  }, [api, currentId, fail, loadProject, forceScroll, openNow]);

  // A stored invite code is claimed whenever the signed-in user changes; it stays for a later try on failure.
  const claimedFor = useRef<string | null>(null);
  useEffect(() => {
    const code = readInvite();
    if (!userId || code === null || claimedFor.current === userId) return;
    claimedFor.current = userId;
    api.claimInvite(code).then(
      (claimed) => {
        clearInvite();
        setInviteDialog({ claimed });
      },
      () => undefined,
    );
  }, [api, userId]);

  // What another tab of the program starts or ends is read from the store: its new and finished
  // nodes, its messages, the project's head.
  const { reloadOpen } = records;
  useEffect(() => onRunsElsewhere(() => Promise.all([reloadOpen(), reloadProjects().catch(() => undefined)])), [reloadOpen, reloadProjects]);

  // Runs report their progress and their nodes as they change.
  useEffect(() => {
    const offStatus = events.on('run-status', ({ node_id, status }) => setStatuses((map) => new Map(map).set(node_id, status)));
    const offNode = events.on('node-updated', (node) => upsertNodes(node.project_id, [node]));
    return () => {
      offStatus();
      offNode();
    };
  }, [events, upsertNodes]);

  const currentProject = projects.find((project) => project.id === currentId) ?? null;
  const nodesById = useMemo(() => new Map(nodes.map((node) => [node.id, node])), [nodes]);
  const headNode = currentProject?.head_node_id ? (nodesById.get(currentProject.head_node_id) ?? null) : null;
  const busy = runningTurn !== null || activeStepId !== null || turnInOtherTab;
  const question = useMemo(() => pendingQuestion(parsed), [parsed]);
  const view = useWindowView(records, parsed);
  const templateNodes = useTemplateNodes(api.window, currentId, templatesOpen, nodes, records.window !== null);
  const falCredits = providers.find((provider) => provider.id === 'fal' && !provider.connected)?.credits ?? null;
  const creditsBalance = falCredits?.balance ?? null;
  const filesQuestion = question && question.ask.kind === 'files' && runningTurn === null ? question : null;

  // What the page made itself is applied as it stands; the head it may have moved comes with the project list.
  const showMade = useCallback(
    async (projectId: string, made: readonly Node[]) => {
      upsertNodes(projectId, made);
      await reloadProjects();
    },
    [upsertNodes, reloadProjects],
  );

  const attachments = useAttachments(currentId, {
    api,
    openNow,
    fail,
    setError,
    onAdded: showMade,
    filesQuestion: () => filesQuestion,
  });

  const changeMessages = useCallback(
    (projectId: string, change: (list: Message[]) => Message[]) => changeRecords(projectId, (now) => ({ ...now, messages: change(now.messages) })),
    [changeRecords],
  );

  const chatDeps = useLatestDeps<ChatActionDeps>({
    api,
    openNow,
    turn: () => followed.current().turn,
    activeStepId: () => followed.current().activeStepId,
    setTurn: followed.setTurn,
    messagesNow: records.messagesNow,
    nodesById: () => nodesById,
    question: () => question,
    headNode: () => headNode,
    chipsNow: attachments.chipsNow,
    clearChips: attachments.clearChips,
    clearAnswerFiles: attachments.clearAnswerFiles,
    composer: () => composer.current,
    upsertMessage: records.upsertMessage,
    changeMessages,
    changeQueued: setQueuedIds,
    setError,
    fail,
    forceScroll,
    reloadOpen: records.reloadOpen,
    closeTemplates: () => setTemplatesOpen(false),
  });
  const [chat] = useState(() => chatActionsWith(chatDeps));

  const { addAsInput } = attachments;
  const keepDraftText = useKeptDraft({ currentId, nodes, chips: attachments.chips, composer, attach: addAsInput, openNow });
  const useAsInput = useCallback(
    (node: Node) => {
      addAsInput(node);
      setDrawer(null);
    },
    [addAsInput],
  );

  const planActions = usePlanActions({
    api,
    openNow,
    busy: () => followed.current().turn !== null || followed.current().activeStepId !== null || otherTabBusy.current,
    localAllowed: () => localAllowed,
    allowLocal: () => setLocalAllowed(true),
    nodes: () => nodes,
    nodesById: () => nodesById,
    activeStepId: () => followed.current().activeStepId,
    setError,
    fail,
    startJob: (planMessageId) => {
      forceScroll();
      chat.startTurn('Starting the job', planMessageId);
    },
    bindTurn: chat.bindTurn,
    endTurn: () => followed.setTurn(null),
    stopTurn: chat.stopTurn,
    setActiveStep: followed.setActiveStep,
    reloadOpen: records.reloadOpen,
    stepMade: showMade,
    changeMessages,
    send: chat.sendText,
    useAsInput,
    save: chat.saveResult,
  });

  // The rail, the top bar and the chat's rows draw again only when what they show changes, not
  // for the chat (a page of older messages, a new message): their handlers stay the same.
  const selectProject = useStableHandler((id: string) => {
    records.open(id);
    setDrawer(null);
  });
  const newProject = useStableHandler(() => {
    setDrawer(null);
    (async () => {
      const created = await api.createProject(`Project ${projects.length + 1}`);
      await reloadProjects();
      records.open(created.id);
      setRenaming('new');
    })().catch(fail);
  });
  const startRename = useCallback(() => setRenaming('existing'), []);
  const rename = useStableHandler((text: string | null, byKey: boolean) => {
    const naming = renaming;
    setRenaming(null);
    // Named by keys, the focus goes on to where the keyboard goes next: a new project's composer,
    // or the renamed project's row once it shows the name stored.
    const focusNext = () => {
      if (byKey) setFocusAfterNaming({ to: naming === 'new' ? 'composer' : 'row' });
    };
    const name = text?.trim() ?? '';
    if (!currentProject || name === '' || name === currentProject.name) return focusNext();
    api
      .renameProject(currentProject.id, name)
      .then(() => reloadProjects())
      .catch(fail)
      .finally(focusNext);
  });
  useEffect(() => {
    if (!focusAfterNaming) return;
    // Only a focus that fell with the field moves on; one the user took elsewhere meanwhile stays.
    const at = document.activeElement;
    if (at && at !== document.body) return;
    if (focusAfterNaming.to === 'composer') {
      composer.current?.focus();
      return;
    }
    // On a narrow window the rail is a closed drawer: the title the rename started from takes it.
    const frame = appFrame.current;
    const row = frame?.querySelector<HTMLElement>('.project-row[aria-current="true"]');
    row?.focus();
    if (!row || document.activeElement !== row) frame?.querySelector<HTMLElement>('.title-btn')?.focus();
  }, [focusAfterNaming]);
  const revert = useStableHandler((node: Node) => {
    const projectId = openNow();
    if (!projectId) return;
    api
      .setHead(projectId, node.id)
      .then(() => reloadProjects())
      .catch(fail);
  });
  const changeSettings = (next: AgentSettings) => {
    const projectId = openNow();
    if (!projectId) return;
    setSettings(next);
    api.setAgentSettings(projectId, next).then((stored) => openNow() === projectId && setSettings(stored), fail);
  };
  const changeLocalAllowed = (allowed: boolean) => {
    setLocalAllowed(allowed);
    api.setLocalToolsAllowed(allowed).catch(fail);
  };
  const toggleReadAloud = () => {
    const next = !readAloud;
    if (!next) stopSpeaking();
    storeReadAloud(next);
    setReadAloud(next);
  };

  const openProviders = useCallback(() => setProvidersOpen(true), []);
  const closeDrawer = useCallback(() => setDrawer(null), []);
  useDrawerFocus(appFrame, scrim, drawer, closeDrawer);
  const helpFailed = useStableHandler((text: string) => setHelpContext({ category: 'failed', error: text, project: currentId ?? undefined }));
  const railSettings = useStableHandler(() => {
    setDrawer(null);
    setProvidersOpen(true);
  });
  const railHelp = useStableHandler(() => {
    setDrawer(null);
    setHelpContext({ project: currentId ?? undefined });
  });
  const railInvite = useCallback(() => {
    setDrawer(null);
    setInviteDialog({ claimed: null });
  }, []);
  const railTutorial = useCallback(() => {
    setDrawer(null);
    setTutorialOpen(true);
  }, []);
  const openRail = useCallback(() => setDrawer('rail'), []);
  const openTimeline = useCallback(() => setDrawer('timeline'), []);
  const openTutorial = useCallback(() => setTutorialOpen(true), []);

  const { onScroll: stickScroll } = stick;
  const { onChatScroll: windowScroll } = view;
  const onChatScroll = useCallback(
    (event: UIEvent<HTMLDivElement>) => {
      stickScroll();
      windowScroll(event);
    },
    [stickScroll, windowScroll],
  );

  const { chooseAnswerFiles, removeAnswerFile } = attachments;
  const rows = useMemo<ChatContextValue>(
    () => ({
      localAllowed,
      creditsBalance,
      email,
      preview,
      planActions,
      onExample: chat.onExample,
      onSend: chat.sendText,
      onConnect: openProviders,
      onHelpFailed: helpFailed,
      onApprove: chat.approve,
      onAnswer: chat.answerQuestion,
      onChooseFiles: chooseAnswerFiles,
      onRemoveAnswerFile: removeAnswerFile,
      onSave: chat.saveResult,
      onUseAsInput: useAsInput,
      onHint: chat.onHint,
    }),
    [localAllowed, creditsBalance, email, preview, planActions, chat, openProviders, helpFailed, chooseAnswerFiles, removeAnswerFile, useAsInput],
  );

  return {
    project: {
      list: projects,
      currentId,
      current: currentProject,
      nodes,
      nodesById,
      headNode,
      parsed,
      question,
      view,
      templateNodes,
      settings,
      renaming: renaming !== null,
      select: selectProject,
      create: newProject,
      startRename,
      rename,
      revert,
      changeSettings,
    },
    turn: {
      running: runningTurn,
      /** The running turn when it is the open project's. */
      visible: visibleTurn,
      /** A turn runs in another project. */
      elsewhere: runningTurn !== null && visibleTurn === null,
      /** Another tab of the program runs a turn in the open project. */
      inOtherTab: turnInOtherTab,
      activeStepId,
      busy,
      queuedIds,
      statuses,
    },
    attachments: { ...attachments, filesQuestion },
    dialogs: {
      drawer,
      openRail,
      openTimeline,
      closeDrawer,
      templatesOpen,
      openTemplates: () => setTemplatesOpen(true),
      closeTemplates: () => setTemplatesOpen(false),
      providersOpen,
      openProviders,
      closeProviders: () => setProvidersOpen(false),
      helpContext,
      closeHelp: () => setHelpContext(null),
      tutorialOpen,
      openTutorial,
      closeTutorial: () => setTutorialOpen(false),
      inviteDialog,
      closeInvite: () => setInviteDialog(null),
      railSettings,
      railHelp,
      railInvite,
      railTutorial,
    },
    providers: { list: providers, brain, refresh: refreshProviders, creditsBalance, localAllowed, changeLocalAllowed },
    chat: {
      actions: chat,
      rows,
      keepDraftText,
      replies: replies.entries,
      readAloud,
      toggleReadAloud,
      error,
      dismissError: () => setError(null),
    },
    scroll: { onScroll: onChatScroll, onMediaLoad: stick.onMediaLoad, beforeUpdate: stick.beforeUpdate },
    /** For the elements these stand for: the page's frame, the drawer's scrim, the composer, the chat's scroller. */
    elements: { appFrame, scrim, composer, chatList: stick.listRef },
  };
}

export type WorkspaceController = ReturnType<typeof useWorkspace>;
