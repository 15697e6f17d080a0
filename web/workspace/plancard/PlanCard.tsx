import { CircleAlert, Laptop, LoaderCircle, Play, Sparkles, X } from 'lucide-react';
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import {
  creditsFor,
  filmLabel,
  jobView,
  moneyText,
  planRows,
  remainingEstimate,
  selectedCard,
  stepStates,
  takeUndoNote,
  turnOnJob,
  type RemainingEstimate,
} from '../plan';
import { turnKey } from '../../core/runsHere';
import { useRunsHere } from '../../core/useRunsHere';
import { JobStatus, stepCount } from './JobStatus';
import type { PlanCardProps, PlanPartProps } from './planProps';
import { SaveTemplateButton } from './SaveTemplateButton';
import { SceneGroup } from './SceneGroup';
import { StepCard } from './StepCard';
import './planCard.css';

export interface RunButtonText {
  text: string;
  tooltip: string;
}

/** The run button's text with its price, and its tooltip. */
export function runButtonText(estimate: RemainingEstimate, steps: number, starting: boolean, creditsBalance: number | null): RunButtonText {
  const { unlisted, remaining } = estimate;
  // A zero that only means the unpriced steps were left out is no price at all.
  const total = estimate.total === 0 && unlisted.length > 0 ? null : estimate.total;
  const credits = creditsBalance !== null && total !== null ? creditsFor(total) : null;
  let suffix = '';
  if (total !== null) {
    if (total === 0) suffix = ' · free';
    else if (credits !== null) suffix = ` · ${credits} credits`;
    else suffix = ` · ~${moneyText(total)}`;
  }
  const label = starting ? 'Starting' : remaining < steps ? 'Run the rest' : 'Run plan';
  const tooltip =
    total === null
      ? 'Approves this plan; a step with no price asks before it runs.'
      : `Approves this plan at about ${credits !== null ? `${credits} Talvo credits` : moneyText(total)}; its steps then run without asking, up to a fifth more. Past that, or for a step with no price, it asks.`;
  return { text: label + suffix, tooltip };
}

/** The notes beside the run button about prices, in the order they are shown. */
export function footNotes(estimate: RemainingEstimate, creditsBalance: number | null): { unlisted: string | null; credits: string | null } {
  const { total, unlisted } = estimate;
  let unlistedText: string | null = null;
  if (unlisted.length === 1) unlistedText = `Price not listed for “${unlisted[0]!.title}”`;
  else if (unlisted.length > 1) unlistedText = `Price not listed for ${unlisted.length} steps`;
  let creditsText: string | null = null;
  if (creditsBalance !== null && total !== null && total !== 0) {
    const credits = creditsFor(total);
    creditsText =
      credits <= creditsBalance
        ? `Uses about ${credits} of your ${creditsBalance} Talvo credits. Nothing is charged to a card.`
        : `This needs about ${credits} credits and you have ${creditsBalance}.`;
  }
  return { unlisted: unlistedText, credits: creditsText };
}

/** One plan the agent proposed: its steps or scenes, their prices, and the button that runs it. */
export const PlanCard = memo(function PlanCard(props: PlanCardProps) {
  const { plan, meta, nodes, activeStepId, live, busy, localAllowed, creditsBalance, onSaveTemplate } = props;
  const [undoNote, setUndoNote] = useState(false);
  // Run plan is replaced by the job's head: the focus follows it there.
  const jobHead = useRef<HTMLDivElement>(null);
  const ranHere = useRef(false);
  const here = useRunsHere();
  const states = useMemo(() => stepStates(plan, meta, nodes, { activeStepId, here }), [plan, meta, nodes, activeStepId, here]);
  const rows = useMemo(() => planRows(plan, states), [plan, states]);
  const film = filmLabel(plan);
  // A turn of another tab of the program carries the project's job on: it reads as running
  // here too, with nothing to stop or resume from this tab.
  const view = jobView(
    meta.job,
    turnOnJob(live, states) || here.elsewhere.has(turnKey(props.projectId)),
    live?.thisPlan === true,
    states.some((state) => state.resuming),
  );
  const estimate = remainingEstimate(states);
  const starting = view === 'none' && live?.thisPlan === true;
  const blocked = states.some((state) => state.status !== 'done' && selectedCard(state.step) === null);
  const count = stepCount(plan.steps.length);
  const run = runButtonText(estimate, plan.steps.length, starting, creditsBalance);
  const notes = footNotes(estimate, creditsBalance);
  const onUndone = () => {
    if (takeUndoNote()) setUndoNote(true);
  };
  const runPlan = () => {
    if (starting) return;
    ranHere.current = true;
    props.onRunPlan();
  };
  // Resume and Update sit in the head, and a step's Retry in its row; each may go once the job
  // runs: the focus goes to the head.
  const resume = () => {
    jobHead.current?.focus();
    props.onRunPlan();
  };
  // Stop is disabled while the job stops, and then goes: the head keeps the focus meanwhile.
  const stop = () => {
    jobHead.current?.focus();
    props.onStop();
  };
  const part: PlanPartProps = { ...props, states, view, onUndone, onResume: resume };
  const hasJob = Boolean(meta.job) && view !== 'none';
  // Moved in the commit that takes Run plan away, before the page is painted without it.
  useLayoutEffect(() => {
    if (!hasJob || !ranHere.current) return;
    ranHere.current = false;
    jobHead.current?.focus();
  }, [hasJob]);
  // Approving the step this plan waits on takes away the approval card's buttons: when the focus
  // was on them (it is now nowhere), it comes to the head of the job that runs again.
  const awaited = useRef(props.awaitingApproval);
  const runsHere = live?.thisPlan === true;
  useEffect(() => {
    const approved = awaited.current && !props.awaitingApproval && runsHere;
    awaited.current = props.awaitingApproval;
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (approved && lost) jobHead.current?.focus();
  }, [props.awaitingApproval, runsHere]);

  return (
    <div className={`plan job-${view}`}>
      <div className="plan-head">
        <span className="plan-icon">
          <Sparkles size={14} aria-hidden="true" />
        </span>
        <span className="plan-summary">{plan.summary || count}</span>
        {film !== null && <span className="pill quiet film-pill">{film}</span>}
        {view === 'none' && <span className="pill quiet">{count}</span>}
        {onSaveTemplate && plan.steps.length > 1 && <SaveTemplateButton summary={plan.summary} onSave={onSaveTemplate} />}
      </div>
      {meta.job && view !== 'none' && (
        <JobStatus
          headRef={jobHead}
          view={view}
          job={meta.job}
          plan={plan}
          states={states}
          live={live}
          busy={busy}
          awaitingApproval={props.awaitingApproval}
          onStop={stop}
          onResume={resume}
        />
      )}
      {(plan.notes ?? []).map((note, k) => (
        <div key={k} className="note">
          <CircleAlert size={13} aria-hidden="true" />
          {note}
        </div>
      ))}
      <ol className={film !== null ? 'steps storyboard' : 'steps'}>
        {rows.map((row) =>
          row.kind === 'step' ? (
            <StepCard key={row.state.step.id} {...part} s={row.state} />
          ) : (
            <SceneGroup key={`scene-${row.group.number}`} {...part} group={row.group} />
          ),
        )}
      </ol>
      {undoNote && (
        <div className="note undo-note" role="status">
          <CircleAlert size={13} aria-hidden="true" />
          Undo changes which version the plan uses. It does not refund what a provider already charged.
          <button type="button" className="btn icon ghost small" aria-label="Dismiss" onClick={() => setUndoNote(false)}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      )}
      {view === 'none' && estimate.remaining > 0 && (
        <div className="plan-foot">
          <div className="plan-foot-notes">
            {estimate.local > 0 && !localAllowed && (
              <span
                className="consent"
                title="Editing steps such as trimming, joining and resizing run on this device, free. You can switch this off in Settings."
              >
                <Laptop size={13} aria-hidden="true" />
                This plan edits files on this device
              </span>
            )}
            {notes.unlisted !== null && (
              <span className="muted small" title={estimate.unlisted.map((step) => step.title).join(', ')}>
                {notes.unlisted}
              </span>
            )}
            {notes.credits !== null && <span className="muted small credits-note">{notes.credits}</span>}
          </div>
          {/* While the job starts the button keeps the focus it had (a disabled one would drop it)
              until the job's head takes its place. */}
          <button
            type="button"
            className="btn primary run-plan"
            disabled={(busy && !starting) || blocked}
            aria-disabled={starting || undefined}
            title={run.tooltip}
            onClick={runPlan}
          >
            {starting ? <LoaderCircle size={14} className="spin" aria-hidden="true" /> : <Play size={13} aria-hidden="true" />}
            {run.text}
          </button>
        </div>
      )}
    </div>
  );
});
