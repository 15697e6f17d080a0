// The signed-in user's workspace: projects, the open project's chat and timeline, the composer.
import { FilePlusCorner, LayoutTemplate, Sparkles, X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type UIEvent } from 'react';
import type { AccountState } from '../bridge/accountRecords';
import { hostLost } from '../bridge/hostLink';
import { takeTutorialDue } from '../account/tutorial';
import { appEvents as defaultEvents, type AppEvents } from '../core/events';
import { failureText } from '../bridge/failureText';
import { HelpDialog, type HelpContext } from '../feedback/HelpDialog';
import { clearInvite, readInvite } from '../core/invite';
import type { Message, Node } from '../core/records';
import { useTheme } from '../core/theme';
import { DEFAULT_AGENT_SETTINGS, type AgentSettings } from './agentRecords';
import { chatActionsWith, type ChatActionDeps } from './chatActions';
import { COMPOSER_INPUT_ID } from './composer/Composer';
import { ALLOWANCE_NOTICE_AT, composerPlaceholder } from './composer/composerText';
import { DraftComposer, type ComposerHandle } from './composer/DraftComposer';
import { useLatestDeps, useStableHandler } from './latestDeps';
import { MessageList } from './MessageList';
import { parseMessages, pendingQuestion } from './messageView';
import { usePlanActions } from './planActions';
import { AutoRunPopover } from './reply/AutoRunPopover';
import { ReplyLog, useReplyLog } from './reply/ReplyLog';
import { InviteDialog } from './dialogs/InviteDialog';
import { TutorialDialog } from './dialogs/TutorialDialog';
import { ProvidersDialog } from './providers/ProvidersDialog';
import { TemplatesDialog } from './templates';
import { workspaceApi, type InviteClaim, type WorkspaceApi } from './workspaceApi';
import { useDrawerFocus, type Drawer } from './drawer';
import { ProjectRail } from './rail/ProjectRail';
import { Timeline } from './timeline/Timeline';
import { useKeptDraft } from './useKeptDraft';
import { useAttachments } from './useAttachments';
import { useFollowedTurn } from './useFollowedTurn';
import { useProjectRecords } from './useProjectRecords';
import { useProviderStatus } from './useProviderStatus';
import { SpeakToggle } from './voice/SpeakToggle';
import { canSpeak, readAloudStored, stopSpeaking, storeReadAloud } from './voice/speech';
import { Topbar } from './Topbar';
import { useScrollStick } from './useScrollStick';
import { useTemplateNodes, useWindowView } from './useWindowView';
import './workspace.css';

export interface WorkspaceProps {
  account: AccountState;
  onAccountChange: () => void;
  onSignOut: () => void;
  /** The facade and the event bus; tests hand in their own. */
  api?: WorkspaceApi;
  events?: AppEvents;
}

export function Workspace({ account, onAccountChange, onSignOut, api = workspaceApi, events = defaultEvents }: WorkspaceProps) {
  const theme = useTheme();
  const userId = account.user?.id ?? null;
  const [templatesOpen, setTemplatesOpen] = useState(false);
  const [readAloud, setReadAloud] = useState(readAloudStored);
  const [settings, setSettings] = useState<AgentSettings>(DEFAULT_AGENT_SETTINGS);
  const [localAllowed, setLocalAllowed] = useState(false);
  const [providersOpen, setProvidersOpen] = useState(false);
  const [helpContext, setHelpContext] = useState<HelpContext | null>(null);
  const [tutorialOpen, setTutorialOpen] = useState(false);
  const [inviteDialog, setInviteDialog] = useState<{ claimed: InviteClaim | null } | null>(null);
  const [error, setShownError] = useState<string | null>(null);
  // While the program is gone its overlay is the one message: failures it causes are not shown.
  const setError = useCallback((text: string | null) => {
    if (text === null || !hostLost()) setShownError(text);
  }, []);
  const [statuses, setStatuses] = useState<Map<string, string>>(() => new Map());
  const [queuedIds, setQueuedIds] = useState<string[]>([]);
  const [renaming, setRenaming] = useState(false);
  const [drawer, setDrawer] = useState<Drawer>(null);
  const appFrame = useRef<HTMLDivElement>(null);
  const scrim = useRef<HTMLButtonElement>(null);
  const composer = useRef<ComposerHandle>(null);
  const readAloudRef = useRef(readAloud);
  readAloudRef.current = readAloud;

  const fail = useCallback((failure: unknown) => setError(failureText(failure)), [setError]);
  const replies = useReplyLog();
  const records = useProjectRecords(api, replies.watch);
  const { open: openRecords, change: changeRecords } = records;
  const { projects, currentId, nodes, messages, reloadProjects, loadProject, openNow } = records;

  // Arriving on the workspace puts the focus in the composer, unless something took it already.
  useLayoutEffect(() => {
    if (!document.activeElement || document.activeElement === document.body) document.getElementById(COMPOSER_INPUT_ID)?.focus();
  }, []);

  const { providers, brain, refreshBrain, refreshProviders } = useProviderStatus(api, fail, providersOpen);

  // Following the agent: its messages go into the open project as they come; a finished turn
  // changes the project list (a new head) and the allowance, not what the page already holds.
  const followed = useFollowedTurn(events, {
    openProject: openNow,
    readAloud: () => readAloudRef.current,
    onMessage: records.upsertMessage,
    onFinished: () => {
      refreshBrain();
      reloadProjects().catch(() => undefined);
    },
  });
  const runningTurn = followed.turn;
  const activeStepId = followed.activeStepId;

  const visibleTurn = runningTurn && runningTurn.projectId === currentId ? runningTurn : null;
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
    if (userId && takeTutorialDue(userId)) setTutorialOpen(true);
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

  // Runs report their progress and their nodes as they change.
  const { upsertNodes } = records;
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
  const busy = runningTurn !== null || activeStepId !== null;
  const question = useMemo(() => pendingQuestion(parsed), [parsed]);
  const view = useWindowView(records, parsed);
  const templateNodes = useTemplateNodes(api.window, currentId, templatesOpen, nodes, records.window !== null);
  const { versions } = view;
  const falCredits = providers.find((provider) => provider.id === 'fal' && !provider.connected)?.credits ?? null;
  const filesQuestion = question && question.ask.kind === 'files' && runningTurn === null ? question : null;
  const otherTurn = runningTurn !== null && visibleTurn === null;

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

  const planActionsFor = usePlanActions({
    api,
    openNow,
    busy: () => followed.current().turn !== null || followed.current().activeStepId !== null,
    localAllowed: () => localAllowed,
    allowLocal: () => setLocalAllowed(true),
    nodes: () => nodes,
    nodesById: () => nodesById,
    activeStepId: () => followed.current().activeStepId,
    turnLive: () => visibleTurn !== null,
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

  const newProject = () => {
    setDrawer(null);
    (async () => {
      const created = await api.createProject(`Project ${projects.length + 1}`);
      await reloadProjects();
      records.open(created.id);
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
    const projectId = openNow();
    if (!projectId) return;
    setSettings(next);
    api.setAgentSettings(projectId, next).then((stored) => openNow() === projectId && setSettings(stored), fail);
  };

  const changeLocalAllowed = (allowed: boolean) => {
    setLocalAllowed(allowed);
    api.setLocalToolsAllowed(allowed).catch(fail);
  };

  const openProviders = useCallback(() => setProvidersOpen(true), []);
  const { onScroll: stickScroll } = stick;
  const { onChatScroll: windowScroll } = view;
  const onChatScroll = useCallback(
    (event: UIEvent<HTMLDivElement>) => {
      stickScroll();
      windowScroll(event);
    },
    [stickScroll, windowScroll],
  );
  const closeDrawer = useCallback(() => setDrawer(null), []);
  useDrawerFocus(appFrame, scrim, drawer, closeDrawer);
  const helpFailed = useStableHandler((text: string) => setHelpContext({ category: 'failed', error: text, project: currentId ?? undefined }));
  const revert = useStableHandler((node: Node) => {
    const projectId = openNow();
    if (!projectId) return;
    api
      .setHead(projectId, node.id)
      .then(() => reloadProjects())
      .catch(fail);
  });

  const remaining = brain?.tier === 'included' ? brain.remaining : null;
  const allowance =
    remaining !== null && remaining !== undefined && remaining <= ALLOWANCE_NOTICE_AT ? (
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
  // The rail and the top bar draw again only when what they show changes, not for the chat
  // (a page of older messages, a new message): their handlers stay the same.
  const selectProject = useStableHandler((id: string) => {
    records.open(id);
    setDrawer(null);
  });
  const startNewProject = useStableHandler(newProject);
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
  const startRename = useCallback(() => setRenaming(true), []);
  const renameProject = useStableHandler(rename);
  const openRail = useCallback(() => setDrawer('rail'), []);
  const openTimeline = useCallback(() => setDrawer('timeline'), []);
  const openTutorial = useCallback(() => setTutorialOpen(true), []);

  return (
    <div className="app" data-screen="workspace" data-drawer={drawer ?? undefined} ref={appFrame}>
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
        onSelect={selectProject}
        onNew={startNewProject}
        onSettings={railSettings}
        onHelp={railHelp}
        onInvite={railInvite}
        onTutorial={railTutorial}
        asDialog={drawer === 'rail'}
      />
      <main className="main drop-target" {...attachments.dragProps}>
        {attachments.dragging && (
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
          onStartRename={startRename}
          onRename={renameProject}
          onOpenRail={openRail}
          onOpenTimeline={openTimeline}
          onProviders={openProviders}
          onTutorial={openTutorial}
        />
        <div className="messages" ref={stick.listRef} onScroll={onChatScroll} onLoadCapture={stick.onMediaLoad} onLoadedMetadataCapture={stick.onMediaLoad}>
          <MessageList
            parsed={parsed}
            nodes={nodes}
            nodesById={nodesById}
            statuses={statuses}
            activeStepId={activeStepId}
            queuedMessageIds={queuedIds}
            answerFiles={attachments.answerFiles}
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
            onExample={chat.onExample}
            onSend={chat.sendText}
            onConnect={openProviders}
            onHelpFailed={helpFailed}
            onApprove={chat.approve}
            onAnswer={chat.answerQuestion}
            onChooseFiles={attachments.chooseAnswerFiles}
            onRemoveAnswerFile={attachments.removeAnswerFile}
            onSave={chat.saveResult}
            onUseAsInput={useAsInput}
            onHint={chat.onHint}
            before={view.before}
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
        <DraftComposer
          ref={composer}
          running={visibleTurn !== null}
          busy={otherTurn}
          placeholder={composerPlaceholder(brain, visibleTurn ? null : (question?.ask ?? null), visibleTurn !== null)}
          hint={hint}
          attachments={attachments.chips}
          importing={attachments.importing}
          headNode={question || visibleTurn ? null : headNode}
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
          notice={allowance}
          onSend={chat.sendDraft}
          onDraftChange={keepDraftText}
          onStop={chat.stopTurn}
          onAttach={attachments.attachFiles}
          onRemoveAttachment={attachments.removeChip}
        />
        {templatesOpen && currentId !== null && (
          <TemplatesDialog
            nodes={templateNodes}
            attached={attachments.chips}
            onClose={() => setTemplatesOpen(false)}
            onUse={chat.startTemplate}
            onAttach={attachments.attachFiles}
            api={api}
          />
        )}
      </main>
      <Timeline
        nodes={view.timelineNodes}
        whole={view.timelineWhole}
        headId={currentProject?.head_node_id ?? null}
        statuses={statuses}
        current={versions}
        onRevert={revert}
        onUseAsInput={useAsInput}
        onClose={closeDrawer}
        asDialog={drawer === 'timeline'}
        credits={falCredits !== null}
      />
      {drawer !== null && <button ref={scrim} type="button" className="drawer-scrim" tabIndex={-1} aria-label="Close" onClick={closeDrawer} />}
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
