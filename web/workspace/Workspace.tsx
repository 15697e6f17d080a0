// The signed-in user's workspace as laid out: projects, the open project's chat and timeline,
// the composer, and the dialogs. What it shows and what its controls do come from useWorkspace.
import { FilePlusCorner, LayoutTemplate, Sparkles, X } from 'lucide-react';
import { useLayoutEffect, type ReactNode } from 'react';
import type { AccountState } from '../bridge/accountRecords';
import { BeforeUpdate } from '../core/BeforeUpdate';
import { appEvents as defaultEvents, type AppEvents } from '../core/events';
import { useTheme } from '../core/theme';
import { HelpDialog } from '../feedback/HelpDialog';
import type { BrainStatus } from './agentRecords';
import { ChatContext } from './chatContext';
import { COMPOSER_INPUT_ID } from './composer/Composer';
import { ALLOWANCE_NOTICE_AT, composerPlaceholder } from './composer/composerText';
import { DraftComposer } from './composer/DraftComposer';
import { InviteDialog } from './dialogs/InviteDialog';
import { TutorialDialog } from './dialogs/TutorialDialog';
import { MessageList } from './MessageList';
import { ProvidersDialog } from './providers/ProvidersDialog';
import { ProjectRail } from './rail/ProjectRail';
import { AutoRunPopover } from './reply/AutoRunPopover';
import { ReplyLog } from './reply/ReplyLog';
import { TemplatesDialog } from './templates';
import { Timeline } from './timeline/Timeline';
import { Topbar } from './Topbar';
import { useWorkspace } from './useWorkspace';
import { SpeakToggle } from './voice/SpeakToggle';
import { canSpeak } from './voice/speech';
import { workspaceApi, type WorkspaceApi } from './workspaceApi';
import './workspace.css';

export interface WorkspaceProps {
  account: AccountState;
  onAccountChange: () => void;
  onSignOut: () => void;
  /** The facade and the event bus; tests hand in their own. */
  api?: WorkspaceApi;
  events?: AppEvents;
}

/** The included requests left today once few are, else nothing. */
function allowanceNotice(brain: BrainStatus | null): ReactNode {
  const remaining = brain?.tier === 'included' ? brain.remaining : null;
  if (remaining === null || remaining === undefined || remaining > ALLOWANCE_NOTICE_AT) return null;
  return (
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
  );
}

/** Why the composer sends nothing while another tab of the program runs a turn in the project. */
const OTHER_TAB_SEND_HINT = "Send once the other tab's turn ends";

export function Workspace({ account, onAccountChange, onSignOut, api = workspaceApi, events = defaultEvents }: WorkspaceProps) {
  const theme = useTheme();
  const { project, turn, attachments, dialogs, providers, chat, scroll, elements } = useWorkspace({ account, api, events });
  const { appFrame, scrim, composer, chatList } = elements;
  const { onScroll, onMediaLoad, beforeUpdate } = scroll;
  const { brain } = providers;
  const { question, headNode } = project;
  const visibleTurn = turn.visible;
  const filesQuestion = attachments.filesQuestion;

  // Arriving on the workspace puts the focus in the composer, unless something took it already.
  useLayoutEffect(() => {
    if (!document.activeElement || document.activeElement === document.body) document.getElementById(COMPOSER_INPUT_ID)?.focus();
  }, []);

  const hint = turn.inOtherTab ? OTHER_TAB_SEND_HINT : question && !visibleTurn ? 'Enter sends your answer' : visibleTurn ? 'Enter adds this to the job' : null;

  return (
    <div className="app" data-screen="workspace" data-drawer={dialogs.drawer ?? undefined} ref={appFrame}>
      {/* A button, not a link: a link's address would be recorded with the page's own address. */}
      <button type="button" className="skip-link" onClick={() => document.getElementById(COMPOSER_INPUT_ID)?.focus()}>
        Skip to the message box
      </button>
      <ProjectRail
        projects={project.list}
        currentId={project.currentId}
        providers={providers.list}
        theme={theme.mode}
        onTheme={theme.setMode}
        account={account}
        onAccountChange={onAccountChange}
        onSignOut={onSignOut}
        onSelect={project.select}
        onNew={project.create}
        onSettings={dialogs.railSettings}
        onHelp={dialogs.railHelp}
        onInvite={dialogs.railInvite}
        onTutorial={dialogs.railTutorial}
        asDialog={dialogs.drawer === 'rail'}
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
          project={project.current}
          renaming={project.renaming}
          brain={brain}
          providers={providers.list}
          creditsBalance={providers.creditsBalance}
          onStartRename={project.startRename}
          onRename={project.rename}
          onOpenRail={dialogs.openRail}
          onOpenTimeline={dialogs.openTimeline}
          onProviders={dialogs.openProviders}
          onTutorial={dialogs.openTutorial}
        />
        <div className="messages" ref={chatList} onScroll={onScroll} onLoadCapture={onMediaLoad} onLoadedMetadataCapture={onMediaLoad}>
          {/* Whether the list sticks to its end is measured before new messages reach the page. */}
          <BeforeUpdate read={beforeUpdate} />
          <ChatContext value={chat.rows}>
            <MessageList
              parsed={project.parsed}
              nodes={project.nodes}
              nodesById={project.nodesById}
              statuses={turn.statuses}
              activeStepId={turn.activeStepId}
              queuedMessageIds={turn.queuedIds}
              answerFiles={attachments.answerFiles}
              pendingQuestionId={question?.message.id ?? null}
              visibleTurn={visibleTurn}
              turnInOtherTab={turn.inOtherTab}
              running={turn.running !== null}
              busy={turn.busy}
              brain={brain}
              before={project.view.before}
              head={project.view.head}
              onNearGap={project.view.onNearGap}
            />
          </ChatContext>
        </div>
        <ReplyLog entries={chat.replies} />
        {chat.error !== null && (
          <div className="error-bar" role="alert">
            <span>{chat.error}</span>
            <button type="button" className="btn icon ghost small" title="Dismiss" aria-label="Dismiss" onClick={chat.dismissError}>
              <X size={14} aria-hidden="true" />
            </button>
          </div>
        )}
        <DraftComposer
          ref={composer}
          running={visibleTurn !== null}
          // Until the start has opened a project, a send would have nowhere to go: the draft waits.
          busy={turn.elsewhere || turn.inOtherTab || project.currentId === null}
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
                    disabled={turn.running !== null}
                    onClick={dialogs.openTemplates}
                  >
                    <LayoutTemplate size={16} aria-hidden="true" />
                  </button>
                  <AutoRunPopover settings={project.settings} onChange={project.changeSettings} />
                </>
              )}
              {canSpeak() && <SpeakToggle on={chat.readAloud} onToggle={chat.toggleReadAloud} />}
            </>
          }
          notice={allowanceNotice(brain)}
          onSend={chat.actions.sendDraft}
          onDraftChange={chat.keepDraftText}
          onStop={chat.actions.stopTurn}
          onAttach={attachments.attachFiles}
          onRemoveAttachment={attachments.removeChip}
        />
        {dialogs.templatesOpen && project.currentId !== null && (
          <TemplatesDialog
            nodes={project.templateNodes}
            attached={attachments.chips}
            onClose={dialogs.closeTemplates}
            onUse={chat.actions.startTemplate}
            onAttach={attachments.attachFiles}
            api={api}
          />
        )}
      </main>
      <Timeline
        nodes={project.view.timelineNodes}
        whole={project.view.timelineWhole}
        headId={project.current?.head_node_id ?? null}
        statuses={turn.statuses}
        current={project.view.versions}
        onRevert={project.revert}
        onUseAsInput={chat.rows.onUseAsInput}
        onClose={dialogs.closeDrawer}
        asDialog={dialogs.drawer === 'timeline'}
      />
      {dialogs.drawer !== null && <button ref={scrim} type="button" className="drawer-scrim" tabIndex={-1} aria-label="Close" onClick={dialogs.closeDrawer} />}
      {dialogs.providersOpen && (
        <ProvidersDialog
          providers={providers.list}
          localAllowed={providers.localAllowed}
          onLocalAllowed={providers.changeLocalAllowed}
          preview={account.mode === 'preview'}
          onClose={dialogs.closeProviders}
          onChanged={providers.refresh}
        />
      )}
      {dialogs.inviteDialog && <InviteDialog claimed={dialogs.inviteDialog.claimed} onClose={dialogs.closeInvite} />}
      {dialogs.helpContext && <HelpDialog email={account.user?.email ?? null} context={dialogs.helpContext} onClose={dialogs.closeHelp} />}
      {dialogs.tutorialOpen && <TutorialDialog onClose={dialogs.closeTutorial} />}
    </div>
  );
}
