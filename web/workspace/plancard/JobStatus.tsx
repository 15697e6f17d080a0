import { Check, LoaderCircle, Play, RefreshCw, Square } from 'lucide-react';
import type { Ref } from 'react';
import type { AgentPlan, PlanJob } from '../agentRecords';
import { filmLabel, focusStepIndex, moneyText, stepPrice, stepPositionLabel, type JobView, type StepState } from '../plan';
import type { LiveTurn } from './planProps';

export interface JobStatusProps {
  view: Exclude<JobView, 'none'>;
  job: PlanJob;
  plan: AgentPlan;
  states: readonly StepState[];
  live: LiveTurn | null;
  busy: boolean;
  awaitingApproval: boolean;
  onStop: () => void;
  onResume: () => void;
  /** The head, which takes the focus when the job starts from this card. */
  headRef?: Ref<HTMLDivElement>;
}

export const stepCount = (n: number): string => (n === 1 ? '1 step' : `${n} steps`);

/** Share of the job made: half a step for one that runs; never divides by zero. */
export function jobProgress(states: readonly StepState[]): number {
  const done = states.filter((state) => state.status === 'done').length;
  const running = states.some((state) => state.status === 'running');
  return Math.min(1, (done + (running ? 0.5 : 0)) / Math.max(1, states.length));
}

/** The words the plan card uses for a price nobody listed. */
export const PRICE_NOT_LISTED = 'price not listed';

/**
 * The spending against the estimate, or null when there is nothing to say. Always in dollars,
 * also when the runs are paid with Talvo credits. `unpriced` counts the plan's steps whose price
 * is not known.
 */
export function costText(job: Pick<PlanJob, 'estimate_usd' | 'spent_usd'>, unpriced = 0): string | null {
  const spent = job.spent_usd ?? 0;
  const estimate = job.estimate_usd;
  // A zero (or missing) estimate that only leaves the unpriced steps out is no estimate at all.
  if (unpriced > 0 && !(typeof estimate === 'number' && estimate > 0)) {
    return spent > 0 ? `${moneyText(spent)} so far · ${PRICE_NOT_LISTED}` : PRICE_NOT_LISTED;
  }
  if (typeof estimate === 'number' && spent <= estimate + 1e-9) return `${moneyText(spent)} of ~${moneyText(estimate)}`;
  if (spent > 0) return `${moneyText(spent)} so far`;
  return null;
}

/** What a stopped or done job spent, with the runs whose cost nobody knows (which it leaves out). */
export function spentText(job: Pick<PlanJob, 'spent_usd' | 'unpriced_runs'>): string {
  let text = `${moneyText(job.spent_usd ?? 0)} spent`;
  const unpriced = job.unpriced_runs ?? 0;
  if (unpriced > 0) text += `, and ${unpriced === 1 ? '1 run' : `${unpriced} runs`} without a price`;
  return text;
}

/** Steps whose chosen model has no known price. */
export function unpricedSteps(plan: Pick<AgentPlan, 'steps'>): number {
  return plan.steps.filter((step) => stepPrice(step) === null).length;
}

export function outOfDate(view: JobView, states: readonly StepState[]): number {
  return view === 'done' ? states.filter((state) => state.status !== 'done').length : 0;
}

export function jobStatusText(props: Pick<JobStatusProps, 'view' | 'plan' | 'states' | 'live' | 'awaitingApproval'>): string {
  const { view, plan, states, live, awaitingApproval } = props;
  const stale = outOfDate(view, states);
  const focus = focusStepIndex(states);
  const short = () => stepPositionLabel(plan, states, focus, true);
  if (stale === 1) return '1 step is out of date';
  if (stale > 1) return `${stale} steps are out of date`;
  switch (view) {
    case 'running':
      return live?.stopping ? 'Stopping' : stepPositionLabel(plan, states, focus);
    case 'waiting':
      return `Waiting for your answer · ${short()}`;
    case 'paused':
      return awaitingApproval ? 'Paused · needs your go-ahead below' : `Paused at ${short()}`;
    case 'checking':
      return `Checking on ${short()}`;
    case 'stopped':
      return `Stopped at ${short()}`;
    default:
      return `Done · ${filmLabel(plan) ?? stepCount(plan.steps.length)}`;
  }
}

/** Where the plan's job stands, what it spent, and the buttons to stop, resume or update it. */
export function JobStatus(props: JobStatusProps) {
  const { headRef, ...shown } = props;
  const { view, job, states, live, busy, awaitingApproval, onStop, onResume } = shown;
  const done = states.filter((state) => state.status === 'done').length;
  const stale = outOfDate(view, states);
  const look = stale > 0 ? 'outdated' : view;
  const cost = costText(job, unpricedSteps(shown.plan));
  return (
    <div className={`job-head ${look}`} ref={headRef} tabIndex={-1}>
      <div className="job-line">
        <span className="job-state" aria-hidden="true">
          {view === 'running' || view === 'checking' ? (
            <LoaderCircle size={13} className="spin" />
          ) : look === 'done' ? (
            <Check size={13} />
          ) : (
            <span className="job-dot" />
          )}
        </span>
        <span className="job-text" role="status" aria-live="polite">
          {jobStatusText(shown)}
        </span>
        {(cost !== null || (job.unpriced_runs ?? 0) > 0) && <span className="job-cost">{view === 'done' || view === 'stopped' ? spentText(job) : cost}</span>}
        {view === 'running' && live !== null && (
          <button type="button" className="btn small job-stop" disabled={live?.stopping === true} onClick={onStop}>
            <Square size={10} fill="currentColor" aria-hidden="true" />
            Stop
          </button>
        )}
        {(view === 'stopped' || (view === 'paused' && !awaitingApproval)) && (
          <button type="button" className="btn primary small" disabled={busy} onClick={onResume}>
            <Play size={12} aria-hidden="true" />
            Resume
          </button>
        )}
        {stale > 0 && (
          <button type="button" className="btn primary small" disabled={busy} onClick={onResume}>
            <RefreshCw size={12} aria-hidden="true" />
            Update
          </button>
        )}
      </div>
      <div className="job-bar" role="progressbar" aria-label="Job progress" aria-valuemin={0} aria-valuemax={states.length} aria-valuenow={done}>
        <span style={{ width: `${Math.round(jobProgress(states) * 100)}%` }} />
      </div>
    </div>
  );
}
