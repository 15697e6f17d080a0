// One turn of the agent: from a request of the user to the moment the agent waits again. Rounds
// ask the brain for one action each and hand it to a tool; every ending saves one message (with
// one exception below) and emits exactly one final "done" event.
import type { Message, Node } from '../bridge/records';
import { hostLost } from '../bridge/hostLink';
import { newRecordId } from '../bridge/shaping';
import type { TurnEndStatus } from '../core/records';
import type { BrainState, BrainTier } from './brain';
import { readBrainAnswer, type AgentAction, type BrainAnswer } from './brainAnswer';
import { failureText } from '../bridge/failureText';
import { BrainError, CancelToken, NoBrainError, TurnError } from './calls';
import type { AgentEnv, CreditsView } from './env';
import type { TurnContext } from './liveTurns';
import { chosenCard, currentOutput, nextStepIndex, normalizePlanState, outdatedSteps, planMessage, stepCost, type PlanState } from './planState';
import {
  emptyMeta,
  goalCheck,
  messageTime,
  writeMeta,
  truncate,
  type BrainTag,
  type CapabilityGap,
  type GoalCheck,
  type MessageMeta,
  type PlanStep,
  type TraceEntry,
} from './records';
import { GENERIC_FAILURE, RESUME_PHRASE, greetingSuggestions, isSmallTalk, kindPhrase } from './texts';
import { creditsText, fullPrompt, moneyText, type PromptTurn } from './turnPrompt';
import type { ActionTool, ToolOutcome, TurnTools } from './turnTools';
import type { ModelCard } from '../core/modelCards';

export const TURN_MS = 900_000;
export const JOB_TURN_MS = 1_800_000;
export const ROUNDS = 8;
export const JOB_ROUNDS = 24;
export const BRAIN_WAIT_MS = 60_000;
export const CREDITS_WAIT_MS = 4000;
const SAME_SAY_LIMIT = 3;
const REPAIR_LIMIT = 4;
const CHANGE_LIMIT = 10;

export const STOPPED_TEXT = 'Stopped.';
export const TURN_TIME_TEXT = 'That took longer than I allow for one message, so I stopped here. Try again, or ask for less at once.';
export const JOB_TIME_TEXT = "This job ran longer than I allow in one go, so I paused it here. Resume it and I'll carry on from the next step.";
export const TIMED_OUT_TEXT = 'The AI model took too long to answer. Try again in a moment.';
export const MALFORMED_TEXT = "I couldn't put a proper answer together just now; the model replied in a shape I can't use. Try again, or rephrase the request.";
export const CAPPED_TEXT = "I've gone as far as I can in one go. Tell me how you'd like to continue and I'll pick it up from here.";
export const JOB_CAPPED_TEXT = "I've gone as far as I can in one go. Resume the job and I'll carry on, or tell me how you'd like to continue.";
export const TEMPLATE_FAILED_TEXT = 'This template could not be planned with what was given. Check its files and try again.';
export const GREETING = 'Hi! What would you like to make today?';
const TOOL_LIST = 'reply, inspect_file, search_models, inspect_model, propose_plan, run_step, redo_step, select_output, revise_plan or ask_user';
const NO_MORE_FIXES =
  'Not done: you have changed or redone steps enough times in this turn without getting it right, so no more fixes run now. Reply to the user: say plainly what is still not right, with the measurement, what you tried, and the choices they have (another model, a different file, or keeping what there is). Answer with reply.';
const REPEATED = 'That was just done and its result is above. Do not repeat it: take the next step, or reply to the user.';

export function connectText(reason: string): string {
  if (reason === 'daily_limit') return "You've used today's included agent requests. Connect a fal or Replicate key to keep going now.";
  if (reason === 'unavailable')
    return 'The included agent is paused right now. Connect a fal or Replicate key to keep working, or try again in a little while.';
  return 'Connect fal or Replicate so the agent can think.';
}

/** The clock turns read; tests with fake timers move it. */
const now = () => Date.now();

type StepRef = { index: number; stepId: string };

export class AgentTurn implements PromptTurn {
  tier: BrainTier;
  pad: string[] = [];
  trace: TraceEntry[] = [];
  seen: ModelCard[] = [];
  spent = 0;
  tag: BrainTag | null = null;
  startedAt = now();
  smallTalk: boolean;
  jobTurn = false;
  resumed = false;
  images: string[] = [];
  imagesNote = '';
  fileNote = '';
  looks = 0;
  checkRounds = 0;
  checkedNode = '';
  checkPending = false;
  checkNudged = false;
  lastChecks: GoalCheck[] = [];
  gap: CapabilityGap | null = null;
  shown: StepRef[] | null = null;
  reserved = 0;
  unfit: { step: number; saw: string } | null = null;
  redone = new Set<string>();
  failed = new Map<string, number>();
  failures = 0;
  ran = 0;
  nudges = 0;
  lastResult = '';
  lastFailure = '';
  added = new Set<string>();
  lastAction = '';
  facts = new Map<string, string>();
  credits: CreditsView | null = null;
  creditsShort = false;
  changes = 0;
  repairs = 0;
  said = new Map<string, number>();
  mustReply = false;
  stopNoted = false;
  costNoted = false;
  goalAsked = false;

  constructor(
    readonly env: AgentEnv,
    readonly turn: TurnContext,
    readonly cancel: CancelToken,
    readonly brain: BrainState,
    readonly tools: TurnTools,
  ) {
    this.tier = brain.tier;
    this.smallTalk = turn.start.kind === 'user' && turn.attached === 0 && isSmallTalk(turn.start.text);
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

  private emit(event: object): void {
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

  // Credits bookkeeping.

  onCredits(): boolean {
    return this.turn.providers.some((name) => name.startsWith('Talvo credits'));
  }

  async readCredits(fresh: boolean): Promise<void> {
    if (!this.env.credits || !this.onCredits()) return;
    const credits = this.env.credits;
    try {
      const value = await this.guard(CREDITS_WAIT_MS, credits.call(this.env, fresh));
      if (value) this.credits = value;
    } catch (failure) {
      if (failure instanceof TurnError && failure.kind === 'stopped') throw failure;
    }
  }

  spendable(): { credits: number; daily: boolean } | null {
    if (!this.credits) return null;
    const { balance, daily_left } = this.credits;
    const daily = daily_left !== null && daily_left !== undefined && daily_left < balance;
    return { credits: daily ? daily_left : balance, daily };
  }

  money(usd: number): string {
    return moneyText(usd, this.onCredits());
  }

  stepsCredits(steps: readonly PlanStep[], filter: (step: PlanStep) => boolean): { total: number; first: number } {
    const limit = this.spendable()?.credits ?? 0;
    let total = 0;
    let first = -1;
    steps.forEach((step, index) => {
      if (!filter(step)) return;
      const card = chosenCard(step);
      if (!card || card.provider !== 'fal') return;
      const cost = stepCost(card, step);
      if (cost === null) return;
      total += Math.max(1, Math.ceil(cost * 100 - 1e-9));
      if (first === -1 && total > limit) first = index + 1;
    });
    return { total, first };
  }

  planCredits(state: PlanState): { total: number; first: number } {
    const outdated = outdatedSteps(state);
    return this.stepsCredits(state.plan.steps, (step) => !currentOutput(state, step.id) || outdated.has(step.id));
  }

  creditsText(): string | null {
    return creditsText(this);
  }

  // Endings.

  async finish(status: TurnEndStatus): Promise<TurnEndStatus> {
    const state = this.plan();
    if (state?.job && this.jobTurn && state.job.status === 'running') {
      state.job.status = status === 'awaiting_input' ? 'waiting' : status === 'stopped' ? 'stopped' : 'paused';
      await this.syncPlan();
    }
    this.emit({ ...this.event('done'), status });
    return status;
  }

  async stopped(): Promise<TurnEndStatus> {
    this.announce('message', await this.save('notice', STOPPED_TEXT, null));
    return this.finish('stopped');
  }

  async fail(text: string): Promise<TurnEndStatus> {
    // With the program gone, its page says so once; a failure it caused adds nothing to the chat.
    if (hostLost()) return this.finish('failed');
    this.announce('error', await this.save('error', text, null));
    return this.finish('failed');
  }

  async noBrain(reason: string | null, resetsAt: string | null): Promise<TurnEndStatus> {
    if (hostLost()) return this.finish('no_brain');
    const why = reason ?? 'offline';
    const meta: Partial<MessageMeta> = { reason: why, ...(why === 'daily_limit' ? { resets_at: resetsAt } : {}) };
    this.announce('message', await this.save('connect', connectText(why), null, meta));
    return this.finish('no_brain');
  }

  /** Ends the turn for a failure: a stop reads as stopped, anything else as the text given. */
  private endFor(failure: unknown, text = GENERIC_FAILURE): Promise<TurnEndStatus> {
    if (isStop(failure) || this.cancel.isCancelled()) return this.stopped();
    return this.fail(text);
  }

  // The turn.

  async go(): Promise<TurnEndStatus> {
    await Promise.all([this.learn(), this.readCredits(false).catch(() => undefined)]);
    let opened: TurnEndStatus | 'rounds' | 'without_brain';
    try {
      opened = await this.open();
    } catch (failure) {
      return this.endFor(failure);
    }
    if (opened === 'without_brain') return this.runWithoutBrain();
    if (opened !== 'rounds') return opened;
    if (this.tier === 'none') return this.noBrain(this.brain.reason ?? 'offline', this.brain.resets_at);
    return this.rounds();
  }

  private async learn(): Promise<void> {
    await Promise.all(
      this.turn.refs.map(async (ref) => {
        const node = await this.env.getNode(ref.node_id).catch(() => null);
        if (!node) return;
        const line = await this.factsLine(node);
        if (line) this.facts.set(node.id, line);
      }),
    );
  }

  private async factsLine(node: Node): Promise<string> {
    const parts: string[] = [];
    const kind = node.output_kind ?? '';
    if ((kind === 'audio' || kind === 'video') && this.env.seconds) {
      const seconds = this.env.seconds;
      const length = await this.guard(CREDITS_WAIT_MS, seconds.call(this.env, node.id)).catch(() => null);
      if (typeof length === 'number' && Number.isFinite(length)) parts.push(`${kind}, ${length.toFixed(1)} s`);
    }
    if (node.kind === 'generation') {
      const made = (node.model_id ?? node.provider ?? '').replace(/^local\//, '');
      let line = made ? `made with ${made}` : 'made';
      const inputs: string[] = [];
      for (const id of node.input_node_ids ?? []) {
        const ref = this.turn.refs.find((r) => r.node_id === id);
        if (ref) {
          inputs.push(ref.reference);
          continue;
        }
        const input = await this.env.getNode(id).catch(() => null);
        if (input) inputs.push(`"${truncate(input.title, 40)}" (not listed)`);
      }
      if (inputs.length > 0) line += ` from ${inputs.join(' and ')}`;
      parts.push(line);
    }
    return parts.join(' · ');
  }

  /** Whether the user message asks to go on with a stopped or paused job. */
  private asksToResume(): boolean {
    const start = this.turn.start;
    if (start.kind !== 'user' || this.turn.attached > 0) return false;
    const state = this.plan();
    if (!state?.job || (state.job.status !== 'stopped' && state.job.status !== 'paused')) return false;
    return nextStepIndex(state) >= 0 && RESUME_PHRASE.test(start.text.trim());
  }

  private async open(): Promise<TurnEndStatus | 'rounds' | 'without_brain'> {
    const start = this.turn.start;
    const noBrain = this.tier === 'none';
    if (start.kind === 'approved') {
      const state = this.plan();
      const inPlan = state?.plan.steps.some((step) => step.id === start.approval.step_id) ?? false;
      if (inPlan && state?.job) await this.activate();
      try {
        const outcome = await this.tools.opening.execute(this);
        if (outcome.end) return this.finish(outcome.status);
      } catch (failure) {
        if (isStop(failure)) throw failure;
      }
      if (noBrain) return inPlan && state?.job ? 'without_brain' : this.finish('done');
      return 'rounds';
    }
    if (start.kind === 'job' || this.asksToResume()) {
      if (!(start.kind === 'job' && !start.resumed)) this.resumed = true;
      await this.activate();
      if (noBrain) return 'without_brain';
      const outcome = await this.tools.opening.advance(this);
      if (outcome.end) return this.finish(outcome.status);
      return 'rounds';
    }
    if (start.kind === 'answer') {
      if (this.plan()?.job?.status === 'waiting') await this.activate();
      await this.tools.opening.applyPick(this);
      return 'rounds';
    }
    if (start.kind === 'template') {
      const outcome = await this.tools.opening.propose(this, start.summary, start.steps);
      if (outcome.end) return this.finish(outcome.status);
      if (!outcome.shown) return this.fail(this.lastResult || TEMPLATE_FAILED_TEXT);
      return 'rounds';
    }
    return 'rounds';
  }

  private async rounds(): Promise<TurnEndStatus> {
    for (let round = 0; round < (this.jobTurn ? JOB_ROUNDS : ROUNDS); round++) {
      if (this.cancel.isCancelled()) return this.stopped();
      if (now() >= this.deadline()) return this.fail(this.jobTurn ? JOB_TIME_TEXT : TURN_TIME_TEXT);
      this.drainInbox();
      this.emit({ ...this.event('thinking'), label: 'Thinking' });
      const [system, prompt] = fullPrompt(this);
      const images = this.images;
      const shown = this.shown;
      this.images = [];
      this.imagesNote = '';
      this.fileNote = '';
      this.shown = null;
      let answer: BrainAnswer;
      try {
        answer = await this.think(system, prompt, images);
      } catch (failure) {
        return this.thinkingFailed(failure);
      }
      let { say, action } = answer;
      if (this.smallTalk && action.type !== 'reply' && action.type !== 'unknown') {
        if (!say && action.type === 'ask') say = action.question;
        if (!say) say = GREETING;
        action = { type: 'reply', suggestions: greetingSuggestions(this.turn.providers.map((name) => name.toLowerCase())) };
      }
      if (answer.gap && !this.gap) this.gap = answer.gap;
      if (answer.checks) {
        this.lastChecks = resolveChecks(this.plan(), answer.checks);
        this.checkPending = false;
      }
      if (shown) {
        if (answer.fits !== false) this.unfit = null;
        else if (this.tools.opening.misfit(this, answer, shown)) continue;
      }
      if (this.circling(say, action)) {
        if (!this.stopNoted) {
          this.stopNoted = true;
          this.note(say, 'tried yet another fix', NO_MORE_FIXES);
          continue;
        }
        say = this.stuckText();
        action = { type: 'reply', suggestions: [] };
      }
      const written = JSON.stringify(action);
      if (written === this.lastAction && ['search', 'inspect', 'select', 'revise'].includes(action.type)) {
        this.note(say, 'asked for the same thing again', REPEATED);
        continue;
      }
      this.lastAction = written;
      let outcome: ToolOutcome;
      try {
        outcome = await this.act(say, action);
      } catch (failure) {
        return this.endFor(failure);
      }
      if (outcome.end) {
        if (outcome.status === 'done' && this.drainInbox()) continue;
        return this.finish(outcome.status);
      }
    }
    this.announce('message', await this.save('reply', this.jobTurn ? JOB_CAPPED_TEXT : CAPPED_TEXT, null));
    return this.finish('capped');
  }

  private thinkingFailed(failure: unknown): Promise<TurnEndStatus> {
    if (failure instanceof NoBrainError) return this.noBrain(failure.reason, failure.resetsAt);
    if (failure instanceof TurnError) {
      if (failure.kind === 'stopped') return this.stopped();
      if (failure.kind === 'timed_out') return this.fail(TIMED_OUT_TEXT);
      if (failure.kind === 'brain') return this.fail(this.brainFailureText(failure.detail));
      if (failure.kind === 'malformed') return this.fail(MALFORMED_TEXT);
    }
    return this.fail(GENERIC_FAILURE);
  }

  brainFailureText(detail: string): string {
    const cut = truncate(detail, 180);
    if (this.tier === 'key' && this.brain.provider) {
      return `I couldn't reach Gemini 2.5 Flash on your ${this.brain.provider === 'fal' ? 'fal' : 'Replicate'} account (${cut}). Check the key under Providers, or try again.`;
    }
    return `The AI model didn't answer (${cut}). Try again in a moment.`;
  }

  /** One answer read into an action; an unusable first answer is asked again once, quoting why. */
  async think(system: string, prompt: string, images: string[]): Promise<BrainAnswer> {
    const first = await this.complete(system, prompt, images);
    try {
      return readBrainAnswer(first);
    } catch (failure) {
      const retry =
        `${prompt}\n\nYour last answer could not be used (${failureText(failure)}). It was:\n${truncate(first, 400)}\n` +
        'Answer again with exactly one JSON object shaped like {"say": "...", "action": {"type": "reply"}} and nothing else.';
      const second = await this.complete(system, retry, images);
      try {
        return readBrainAnswer(second);
      } catch {
        throw new TurnError('malformed');
      }
    }
  }

  private async complete(system: string, prompt: string, images: string[]): Promise<string> {
    let retried = false;
    for (;;) {
      try {
        const work = this.env.think(this.tier, system, prompt, ...(images.length > 0 ? [images] : []));
        const thought = await this.guard(BRAIN_WAIT_MS, work);
        this.tag = thought.tag;
        return thought.text;
      } catch (failure) {
        if (failure instanceof TurnError && (failure.kind === 'stopped' || failure.kind === 'timed_out')) throw failure;
        if (this.tier === 'included' && failure instanceof BrainError) {
          if (failure.code === 'busy' && !retried) {
            retried = true;
            const seconds = Math.min(Math.max(failure.retryAfter ?? 3, 0), 10);
            await this.guard(BRAIN_WAIT_MS, new Promise<void>((resolve) => setTimeout(resolve, seconds * 1000)));
            continue;
          }
          if (failure.code === 'daily_limit' || failure.code === 'unavailable') {
            if (!this.brain.provider) throw new NoBrainError(failure.code, failure.resetsAt ?? this.brain.resets_at);
            this.tier = 'key';
            continue;
          }
        }
        throw new TurnError('brain', failureText(failure));
      }
    }
  }

  /** Whether the turn must reply now; counts the fixing rounds' say texts and the changes. */
  private circling(say: string, action: AgentAction): boolean {
    const change = action.type === 'redo' || action.type === 'revise';
    if (this.checkRounds > 0 || change) {
      const key = Array.from(
        say
          .trim()
          .replace(/[A-Z]/g, (c) => c.toLowerCase())
          .replace(/\s+/g, ' '),
      )
        .slice(0, 60)
        .join('');
      if (key) {
        const count = (this.said.get(key) ?? 0) + 1;
        this.said.set(key, count);
        if (count >= SAME_SAY_LIMIT) this.mustReply = true;
      }
    }
    if (change) {
      this.changes++;
      if (this.checkRounds > 0) this.repairs++;
      if (this.repairs > REPAIR_LIMIT || this.changes > CHANGE_LIMIT) this.mustReply = true;
    }
    return this.mustReply && action.type !== 'reply' && action.type !== 'ask';
  }

  stuckText(): string {
    let text = "I couldn't get this right after several tries, so I've stopped here instead of spending more of your time or credits.";
    const unmet = this.lastChecks.filter((check) => !check.met);
    if (unmet.length > 0) {
      text += ` Still not right: ${unmet.map((check) => `${truncate(check.goal, 80)} (${truncate(check.evidence, 100)})`).join('; ')}.`;
    }
    return `${text} Tell me how you'd like to go on: another model, a different file, or keeping what there is.`;
  }

  async act(say: string, action: AgentAction): Promise<ToolOutcome> {
    if (action.type !== 'unknown') {
      const tool = this.tools.actions[action.type] as ActionTool | undefined;
      if (tool) return tool(this, say, action);
    }
    const name = action.type === 'unknown' ? action.name : TOOL_NAMES[action.type];
    this.note(say, `"${name}"`, `There is no tool called "${name}". Use ${TOOL_LIST}.`);
    return { end: false };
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

  /** The job run without a brain: each step that needs a run, until none does. */
  private async runWithoutBrain(): Promise<TurnEndStatus> {
    for (;;) {
      if (this.cancel.isCancelled()) return this.stopped();
      const state = this.plan();
      if (!state?.job) return this.noBrain(this.brain.reason ?? 'offline', this.brain.resets_at);
      if (now() >= this.deadline()) return this.fail(JOB_TIME_TEXT);
      const index = nextStepIndex(state);
      if (index < 0) {
        state.job.status = 'done';
        const last = state.plan.steps[state.plan.steps.length - 1];
        const result = last ? currentOutput(state, last.id) : null;
        const text = result ? `Done. I made ${kindPhrase(1, result.output_kind ?? 'file')}.` : 'Done.';
        this.announce('message', await this.save('done', text, null, { final_node_id: result?.id ?? null }));
        await this.syncPlan();
        return this.finish('done');
      }
      let outcome: Awaited<ReturnType<TurnTools['opening']['runJobStep']>>;
      try {
        outcome = await this.tools.opening.runJobStep(this, index);
      } catch (failure) {
        return this.endFor(failure);
      }
      if (outcome.end) return this.finish(outcome.status);
      if (outcome.failed) return this.fail(truncate(this.lastFailure, 300));
      if (!outcome.ran) {
        const step = state.plan.steps[index]!;
        return this.fail(`Step ${index + 1} (${step.title}) didn't finish. ${truncate(this.lastResult, 240)}`);
      }
    }
  }
}

const TOOL_NAMES: Record<AgentAction['type'], string> = {
  reply: 'reply',
  search: 'search_models',
  inspect: 'inspect_model',
  look: 'inspect_file',
  plan: 'propose_plan',
  run: 'run_step',
  redo: 'redo_step',
  select: 'select_output',
  revise: 'revise_plan',
  ask: 'ask_user',
  unknown: 'unknown',
};

function isStop(failure: unknown): boolean {
  return failure instanceof TurnError && failure.kind === 'stopped';
}

function resolveChecks(state: PlanState | null, checks: NonNullable<BrainAnswer['checks']>): GoalCheck[] {
  const goal = state?.plan.goal ?? [];
  return checks.map((check) => goalCheck(goal, check.goal, check.met, check.evidence));
}
