// One turn of the agent: what it knows and has done so far, and what its tools call on to show
// progress, save messages and wait within its time. How a turn goes from its start to its end is in
// turnRun.ts.
import type { Message } from '../bridge/records';
import { newRecordId } from '../bridge/shaping';
import type { ModelCard } from '../core/modelCards';
import type { BrainState, BrainTier } from './brain';
import { CancelToken, TurnError } from './calls';
import type { AgentEnv } from './env';
import { FixLimits } from './fixLimits';
import type { TurnContext } from './liveTurns';
import { normalizePlanState, planMessage, type PlanState } from './planState';
import { emptyMeta, messageTime, writeMeta, truncate, type BrainTag, type CapabilityGap, type GoalCheck, type MessageMeta, type TraceEntry } from './records';
import { StepRunTally } from './stepTally';
import { isSmallTalk } from './texts';
import type { PromptTurn } from './turnPrompt';
import { TurnSpending } from './turnSpending';
import type { TurnTools } from './turnTools';

export const TURN_MS = 900_000;
export const JOB_TURN_MS = 1_800_000;
export const CREDITS_WAIT_MS = 4000;

/** The clock turns read; tests with fake timers move it. */
export const now = () => Date.now();

type StepRef = { index: number; stepId: string };

export class AgentTurn implements PromptTurn {
  /** The brain in use; the included agent hands over to the person's own key when it is out of requests. */
  tier: BrainTier;
  /** The brain that gave the last answer, saved with the messages. */
  tag: BrainTag | null = null;
  startedAt = now();
  /** Whether the request is only a greeting, answered with a greeting and suggestions. */
  smallTalk: boolean;
  /** Whether the turn runs a job (its limits are longer) and whether the person asked to resume it. */
  jobTurn = false;
  resumed = false;
  /** The notes of the turn's work so far, shown to the brain each round. */
  pad: string[] = [];
  /** The last note's result, said when the turn ends on it. */
  lastResult = '';
  /** The last action as written, so one asked for twice in a row is not done again. */
  lastAction = '';
  /** The tool calls since the last saved message, saved with the next one. */
  trace: TraceEntry[] = [];
  /** Model cards the searches and inspections of this turn showed. */
  seen: ModelCard[] = [];
  /** What was learned of each referenced file before the first round. */
  facts = new Map<string, string>();
  /** Files attached by messages that joined the turn. */
  added = new Set<string>();
  /** Pictures for the next round, with what they are; taken by that round. */
  images: string[] = [];
  imagesNote = '';
  fileNote = '';
  /** The steps whose previews the next round shows, so its answer says whether they fit. */
  shown: StepRef[] | null = null;
  /** A step whose result the brain said does not fit, and what it saw instead. */
  unfit: { step: number; saw: string } | null = null;
  /** Files inspected this turn. */
  looks = 0;
  /** Goal checks of a job's final result: how many ran, of which version, whether the answer is due or was nudged for, and the last one. */
  checkRounds = 0;
  checkedNode = '';
  checkPending = false;
  checkNudged = false;
  lastChecks: GoalCheck[] = [];
  /** Something the person asked for that no model can do, saved with the next message. */
  gap: CapabilityGap | null = null;
  /** Notes that pushed the brain on once: to run a job's open step, or to plan in scenes. */
  nudges = 0;
  /** Whether the brain was asked once for the goal of a plan without one. */
  goalAsked = false;
  readonly spending: TurnSpending;
  readonly runs = new StepRunTally();
  readonly fixes = new FixLimits();

  constructor(
    readonly env: AgentEnv,
    readonly turn: TurnContext,
    readonly cancel: CancelToken,
    readonly brain: BrainState,
    readonly tools: TurnTools,
  ) {
    this.tier = brain.tier;
    this.smallTalk = turn.start.kind === 'user' && turn.attached === 0 && isSmallTalk(turn.start.text);
    this.spending = new TurnSpending(turn.providers, env.credits ? (fresh) => this.readCredits(fresh) : null);
  }

  plan(): PlanState | null {
    return this.turn.plan ? normalizePlanState(this.turn.plan) : null;
  }

  deadline(): number {
    return this.startedAt + (this.jobTurn ? JOB_TURN_MS : TURN_MS);
  }

  inJob(): boolean {
    return this.jobTurn && this.plan()?.job?.status === 'running';
  }

  event(kind: string) {
    return { project_id: this.turn.projectId, turn_id: this.turn.turnId, kind };
  }

  emit(event: object): void {
    try {
      this.env.emit(event as never);
    } catch {
      // Events only show progress; a failing listener never ends a turn.
    }
  }

  announce(kind: 'message' | 'plan' | 'approval' | 'ask' | 'job' | 'error', message: Message): void {
    this.emit({ ...this.event(kind), message });
  }

  toolEvent(tool: TraceEntry['tool'], label: string, stepId?: string): void {
    this.emit({ ...this.event('tool'), tool, label, ...(stepId !== undefined ? { step_id: stepId } : {}) });
  }

  toolDone(entry: TraceEntry, stepId?: string): void {
    const { tool, label, summary, ok } = entry;
    this.emit({ ...this.event('tool_result'), tool, label, summary, ok, ...(stepId !== undefined ? { step_id: stepId } : {}) });
    this.trace.push(entry);
  }

  async save(kind: string, content: string, plan: object | null, meta: Partial<MessageMeta> = {}): Promise<Message> {
    const full: MessageMeta = { ...emptyMeta(), ...meta, kind, turn_id: this.turn.turnId, trace: this.trace };
    this.trace = [];
    if (!meta.brain && kind !== 'connect') full.brain = this.tag;
    if (!meta.gap && kind !== 'connect' && kind !== 'error') {
      full.gap = this.gap;
      this.gap = null;
    }
    const message: Message = {
      id: newRecordId(),
      project_id: this.turn.projectId,
      role: 'assistant',
      content,
      plan_json: plan ? JSON.stringify(plan) : null,
      created_at: messageTime(),
      meta_json: writeMeta(full),
    };
    try {
      await this.env.save(message);
    } catch {
      // The message is still shown; only its record is lost.
    }
    return message;
  }

  async syncPlan(): Promise<void> {
    const state = this.plan();
    if (!state?.message) return;
    const message = planMessage(state);
    if (!message) return;
    state.message = message;
    try {
      await this.env.updateMessage(message);
    } catch {
      // Kept in memory; the next write-back tries again.
    }
    this.announce('job', message);
  }

  async activate(): Promise<void> {
    const state = this.plan();
    if (!state?.job) return;
    this.jobTurn = true;
    if (state.job.status !== 'running') {
      state.job.status = 'running';
      await this.syncPlan();
    }
  }

  note(say: string, what: string, result: string): void {
    const said = say ? `You said "${truncate(say, 160)}" and ` : '';
    this.pad.push(`${this.pad.length + 1}. ${said}${what}\n   Result: ${result}`);
    this.lastResult = result;
  }

  info(text: string): void {
    this.pad.push(`${this.pad.length + 1}. ${text}`);
  }

  /** Waits for the work, at most the limit or the time left, whichever is smaller; a stop ends the wait at once. */
  guard<T>(limitMs: number, work: Promise<T>): Promise<T> {
    if (this.cancel.isCancelled()) {
      work.catch(() => undefined);
      return Promise.reject(new TurnError('stopped'));
    }
    const wait = Math.min(limitMs, Math.max(0, this.deadline() - now()));
    return new Promise<T>((resolve, reject) => {
      const signal = this.cancel.signal;
      const settle = () => {
        clearTimeout(timer);
        signal.removeEventListener('abort', onAbort);
      };
      const onAbort = () => {
        settle();
        reject(new TurnError('stopped'));
      };
      const timer = setTimeout(() => {
        settle();
        reject(new TurnError('timed_out'));
      }, wait);
      signal.addEventListener('abort', onAbort);
      work.then(
        (value) => {
          settle();
          resolve(value);
        },
        (failure: unknown) => {
          settle();
          reject(failure);
        },
      );
    });
  }

  /** Takes the messages queued for this turn; answers whether there were any. */
  drainInbox(): boolean {
    const items = this.turn.inbox.take();
    for (const item of items) {
      const files: string[] = [];
      for (const node of item.nodes) {
        let ref = this.turn.refs.find((r) => r.node_id === node.id);
        if (!ref) {
          ref = { reference: `A${this.turn.refs.length + 1}`, node_id: node.id, kind: node.output_kind ?? 'file', title: node.title };
          this.turn.refs.push(ref);
          this.added.add(node.id);
        }
        files.push(`${ref.reference} = ${ref.kind} "${truncate(ref.title, 60)}"`);
      }
      let line = `The person added: "${truncate(item.text, 1500)}"`;
      if (files.length > 0) line += `\n   They attached: ${files.join(', ')}`;
      this.info(`${line}\n   Take this into account from here on.`);
      if (item.nodes.length > 0 || !isSmallTalk(item.text)) this.smallTalk = false;
    }
    return items.length > 0;
  }

  /** The balance within a few seconds, or null when it could not be read; a stop passes through. */
  private async readCredits(fresh: boolean) {
    const credits = this.env.credits!;
    try {
      return await this.guard(CREDITS_WAIT_MS, credits.call(this.env, fresh));
    } catch (failure) {
      if (failure instanceof TurnError && failure.kind === 'stopped') throw failure;
      return null;
    }
  }
}
