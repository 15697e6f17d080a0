// The agent's records as stored in the project store: plans in a message's plan_json, everything
// else about an assistant message in its meta_json, and the per-project auto-run setting.
// Readers never throw: a member that does not read is its default. Writers are compact and keep
// the member order that stored projects and the workspace rely on.
import type { Message } from '../bridge/records';
import { newRecordTime } from '../bridge/shaping';
import type { ModelCard } from '../core/modelCards';

export type { AgentEvent, TraceTool, TurnEndStatus } from '../core/records';
import type { TraceTool } from '../core/records';

export interface PlanStep {
  id: string;
  title: string;
  capability: string;
  capability_label: string;
  output_kind: string;
  search: string;
  prompt: string;
  inputs: string[];
  candidates: ModelCard[];
  scene?: number;
  selected?: string;
}

export interface FileRef {
  reference: string;
  node_id: string;
  kind: string;
  title: string;
}

export interface PlanScene {
  title: string;
  seconds: number;
  narration?: string;
  notes?: string;
}

export interface AgentPlan {
  summary: string;
  steps: PlanStep[];
  planner: string;
  notes: string[];
  inputs: FileRef[];
  scenes?: PlanScene[];
  goal?: string[];
}

export type JobStatus = 'running' | 'waiting' | 'stopped' | 'paused' | 'done';

export interface PlanJob {
  status: JobStatus | string;
  estimate_usd: number | null;
  budget_usd: number;
  spent_usd: number;
  /** Runs that had neither a price nor a reported cost: spent_usd leaves them out. */
  unpriced_runs?: number;
}

export interface ApprovalRequest {
  plan_message_id: string;
  step_index: number;
  step_id: string;
  step_title: string;
  capability: string;
  card: ModelCard;
  prompt: string;
  input_node_ids: string[];
  estimate_usd: number | null;
  reason: string;
  status: 'pending' | 'approved' | 'declined' | string;
}

export interface AskOption {
  label: string;
  value: string;
  node_id?: string;
}

const isAskOption = (entry: unknown): entry is AskOption => {
  if (entry === null || typeof entry !== 'object') return false;
  const { label, value } = entry as Record<string, unknown>;
  return typeof label === 'string' && typeof value === 'string' && value !== '';
};

/**
 * A question's options as stored: options that are not a list are none, and an entry that is not
 * an option with a label and a value is skipped, so one bad entry cannot break every later turn.
 */
export function askOptions(ask: Pick<AgentQuestion, 'options'>): AskOption[] {
  return Array.isArray(ask.options) ? ask.options.filter(isAskOption) : [];
}

export interface AgentQuestion {
  id: string;
  kind: 'choice' | 'text' | 'files' | string;
  question: string;
  status: 'pending' | 'answered' | string;
  options?: AskOption[];
  accept?: string[];
  multiple?: boolean;
  answer?: string;
}

export interface GoalCheck {
  goal: string;
  met: boolean;
  evidence: string;
}

export interface GapAlternative {
  label: string;
  prompt: string;
}

export interface CapabilityGap {
  need: string;
  why: string;
  alternatives: GapAlternative[];
}

export interface TraceEntry {
  tool: TraceTool;
  label: string;
  summary: string;
  ok: boolean;
  providers?: string[];
  models?: string[];
}

export interface BrainTag {
  tier: 'included' | 'key';
  provider: string | null;
  label: string;
}

export interface MessageMeta {
  kind: string;
  suggestions: string[];
  trace: TraceEntry[];
  approval: ApprovalRequest | null;
  ask: AgentQuestion | null;
  job: PlanJob | null;
  current: Record<string, string> | null;
  final_node_id: string | null;
  plan_message_id: string | null;
  auto_redone: string[];
  brain: BrainTag | null;
  reason: string | null;
  resets_at: string | null;
  turn_id: string;
  checks: GoalCheck[];
  gap: CapabilityGap | null;
  credits: boolean;
}

export interface AgentSettings {
  auto_run: boolean;
  budget_usd: number;
}

export interface StepRunRequest {
  project_id: string;
  step_id: string;
  step_title: string;
  capability: string;
  card: ModelCard;
  prompt: string;
  input_node_ids: string[];
  prepared: unknown;
}

/** What lets a credits-paid run be finished after a reload: kept in its node until the run ends. */
export interface ResumeRecord {
  run: string;
  card: ModelCard;
  want: string;
  planned: number | null;
  agent_set: string[];
  input: Record<string, unknown>;
}

/** The agent's members of a step run's node params_json; which are present depends on the run's stage. */
export interface StepNodeParams {
  prompt: string;
  step_id: string;
  capability: string;
  resume?: ResumeRecord;
  input?: Record<string, unknown>;
  agent_set?: string[];
  outputs?: string[];
  settings?: Record<string, unknown>;
  media?: Record<string, string[]>;
}

export const DEFAULT_AGENT_SETTINGS: Readonly<AgentSettings> = Object.freeze({ auto_run: false, budget_usd: 0.5 });

type JsonObject = Record<string, unknown>;

export function isObject(value: unknown): value is JsonObject {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The JSON value of a text, or undefined when there is no text or it does not parse. */
function parseJson(text: string | null | undefined): unknown {
  if (typeof text !== 'string') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

const isText = (value: unknown): value is string => typeof value === 'string';
const isNumber = (value: unknown): value is number => typeof value === 'number';

/** Cuts a text to n code points, marking the cut with "…". */
export function truncate(text: string, n: number): string {
  const points = Array.from(text);
  if (points.length <= n) return text;
  return `${points.slice(0, n).join('').trimEnd()}…`;
}

/** Cuts a text to n UTF-16 code units, without a mark. */
const cutUnits = (text: string, n: number) => text.slice(0, n);

/** Created-at text of an agent message; one strictly increasing counter per page. */
export const messageTime: () => string = newRecordTime;

export function emptyMeta(): MessageMeta {
  return {
    kind: '',
    suggestions: [],
    trace: [],
    approval: null,
    ask: null,
    job: null,
    current: null,
    final_node_id: null,
    plan_message_id: null,
    auto_redone: [],
    brain: null,
    reason: null,
    resets_at: null,
    turn_id: '',
    checks: [],
    gap: null,
    credits: false,
  };
}

/** The first member of `names` that holds a text, trimmed; "" when none does. */
export function firstText(source: JsonObject, names: readonly string[]): string {
  for (const name of names) {
    const value = source[name];
    if (isText(value)) return value.trim();
  }
  return '';
}

/** A capability gap as an answer or a stored message gives it; null when it names no need. */
export function readGap(value: unknown): CapabilityGap | null {
  if (!isObject(value)) return null;
  const need = cutUnits(firstText(value, ['need', 'what']), 120);
  if (!need) return null;
  const alternatives: GapAlternative[] = [];
  for (const item of Array.isArray(value.alternatives) ? value.alternatives : []) {
    if (alternatives.length === 3) break;
    if (!isObject(item)) continue;
    const label = cutUnits(firstText(item, ['label', 'title']), 80);
    const prompt = cutUnits(firstText(item, ['prompt', 'message']), 300);
    if (label && prompt) alternatives.push({ label, prompt });
  }
  return { need, why: cutUnits(firstText(value, ['why', 'reason']), 300), alternatives };
}

/**
 * A judged goal line as stored: a goal given by number (or as a text of digits only) becomes the
 * plan's goal line of that number when there is one.
 */
export function goalCheck(goalLines: readonly string[], goal: number | string, met: boolean, evidence: string): GoalCheck {
  let text: string;
  if (typeof goal === 'number' || /^\d+$/.test(goal)) {
    const line = goalLines[Number(goal) - 1];
    text = line ?? (typeof goal === 'number' ? `Goal ${goal}` : goal);
  } else {
    text = truncate(goal, 200);
  }
  return { goal: text, met, evidence: truncate(evidence, 300) };
}

function readJob(value: unknown): PlanJob | null {
  if (!isObject(value) || !isText(value.status) || !isNumber(value.budget_usd) || !isNumber(value.spent_usd)) return null;
  return {
    status: value.status,
    estimate_usd: isNumber(value.estimate_usd) ? value.estimate_usd : null,
    budget_usd: value.budget_usd,
    spent_usd: value.spent_usd,
    ...(isNumber(value.unpriced_runs) && value.unpriced_runs > 0 ? { unpriced_runs: value.unpriced_runs } : {}),
  };
}

function readCurrent(value: unknown): Record<string, string> | null {
  if (!isObject(value)) return null;
  const current: Record<string, string> = {};
  for (const [stepId, nodeId] of Object.entries(value)) current[stepId] = isText(nodeId) ? nodeId : '';
  return current;
}

const textItems = (value: unknown): string[] => (Array.isArray(value) ? value.filter(isText) : []);
const textOrNull = (value: unknown): string | null => (isText(value) ? value : null);

/** The message's meta_json read tolerantly. */
export function readMeta(message: Pick<Message, 'meta_json'>): MessageMeta {
  const meta = emptyMeta();
  const stored = parseJson(message.meta_json);
  if (!isObject(stored)) return meta;
  if (isText(stored.kind)) meta.kind = stored.kind;
  meta.suggestions = textItems(stored.suggestions);
  if (Array.isArray(stored.trace)) meta.trace = stored.trace.filter(isObject) as unknown as TraceEntry[];
  const approval = stored.approval;
  if (isObject(approval) && isObject(approval.card) && isNumber(approval.step_index) && isText(approval.status)) {
    meta.approval = approval as unknown as ApprovalRequest;
  }
  const ask = stored.ask;
  if (isObject(ask) && isText(ask.question) && isText(ask.kind) && isText(ask.status)) {
    meta.ask = ask as unknown as AgentQuestion;
  }
  meta.job = readJob(stored.job);
  meta.current = readCurrent(stored.current);
  meta.final_node_id = textOrNull(stored.final_node_id);
  meta.plan_message_id = textOrNull(stored.plan_message_id);
  meta.auto_redone = textItems(stored.auto_redone);
  if (isObject(stored.brain)) meta.brain = stored.brain as unknown as BrainTag;
  meta.reason = textOrNull(stored.reason);
  meta.resets_at = textOrNull(stored.resets_at);
  if (isText(stored.turn_id)) meta.turn_id = stored.turn_id;
  if (Array.isArray(stored.checks)) {
    meta.checks = stored.checks
      .filter((c): c is JsonObject => isObject(c) && isText(c.goal) && typeof c.met === 'boolean' && isText(c.evidence))
      .map((c) => ({ goal: c.goal as string, met: c.met as boolean, evidence: c.evidence as string }));
  }
  meta.gap = readGap(stored.gap);
  meta.credits = stored.credits === true;
  return meta;
}

/** A copy of a record with the named members first, in that order, then the rest as they were. */
function ordered<T extends object>(value: T, names: readonly string[]): T {
  const source = value as JsonObject;
  const out: JsonObject = {};
  for (const name of names) if (source[name] !== undefined) out[name] = source[name];
  for (const [name, member] of Object.entries(source)) if (!(name in out)) out[name] = member;
  return out as T;
}

const APPROVAL_ORDER = [
  'plan_message_id',
  'step_index',
  'step_id',
  'step_title',
  'capability',
  'card',
  'prompt',
  'input_node_ids',
  'estimate_usd',
  'reason',
  'status',
];
const QUESTION_ORDER = ['id', 'kind', 'question', 'status', 'options', 'accept', 'multiple', 'answer'];

export function writeTraceEntry(entry: TraceEntry): TraceEntry {
  const written: TraceEntry = { tool: entry.tool, label: entry.label, summary: entry.summary, ok: entry.ok };
  if (entry.providers && entry.providers.length > 0) written.providers = entry.providers;
  if (entry.models && entry.models.length > 0) written.models = entry.models;
  return written;
}

/** The compact meta_json text: only members that hold something, in the stored order. */
export function writeMeta(meta: MessageMeta): string {
  const out: JsonObject = { kind: meta.kind };
  if (meta.suggestions.length > 0) out.suggestions = meta.suggestions;
  if (meta.trace.length > 0) out.trace = meta.trace.map(writeTraceEntry);
  if (meta.approval) out.approval = ordered(meta.approval, APPROVAL_ORDER);
  if (meta.ask) out.ask = ordered(meta.ask, QUESTION_ORDER);
  if (meta.job) {
    const { status, estimate_usd, budget_usd, spent_usd, unpriced_runs } = meta.job;
    out.job = { status, estimate_usd, budget_usd, spent_usd, ...(unpriced_runs ? { unpriced_runs } : {}) };
  }
  if (meta.current && Object.keys(meta.current).length > 0) out.current = meta.current;
  if (meta.final_node_id !== null) out.final_node_id = meta.final_node_id;
  if (meta.plan_message_id) out.plan_message_id = meta.plan_message_id;
  if (meta.auto_redone.length > 0) out.auto_redone = meta.auto_redone;
  if (meta.brain) out.brain = { tier: meta.brain.tier, provider: meta.brain.provider, label: meta.brain.label };
  if (meta.reason !== null) out.reason = meta.reason;
  if (meta.resets_at) out.resets_at = meta.resets_at;
  out.turn_id = meta.turn_id;
  if (meta.checks.length > 0) out.checks = meta.checks.map((c) => ({ goal: c.goal, met: c.met, evidence: c.evidence }));
  if (meta.gap) out.gap = { need: meta.gap.need, why: meta.gap.why, alternatives: meta.gap.alternatives };
  if (meta.credits === true) out.credits = true;
  return JSON.stringify(out);
}

/**
 * A copy of the message with its meta_json patched: a null or absent value removes that member,
 * any other value replaces it; members the patch does not name stay exactly as stored.
 */
export function patchMeta<M extends Pick<Message, 'meta_json'>>(message: M, patch: Partial<Record<keyof MessageMeta, unknown>>): M {
  const stored = parseJson(message.meta_json ?? '{}');
  const out: JsonObject = isObject(stored) ? stored : {};
  for (const [name, value] of Object.entries(patch)) {
    if (value === null || value === undefined) delete out[name];
    else out[name] = value;
  }
  return { ...message, meta_json: JSON.stringify(out) };
}

/** The plan of a plan message, unchanged, when it is an object with a list of steps. */
export function readPlan(message: Pick<Message, 'plan_json'>): AgentPlan | null {
  const plan = parseJson(message.plan_json);
  return isObject(plan) && Array.isArray(plan.steps) ? (plan as unknown as AgentPlan) : null;
}

export function readAgentSettings(stored: string | null): AgentSettings {
  const value = parseJson(stored);
  if (!isObject(value) || typeof value.auto_run !== 'boolean' || !isNumber(value.budget_usd)) return { ...DEFAULT_AGENT_SETTINGS };
  return { auto_run: value.auto_run, budget_usd: value.budget_usd };
}

/** The settings as they are stored: a budget of 0 to 100 dollars in cents, auto-run only when exactly true. */
export function cleanAgentSettings(settings: { auto_run?: unknown; budget_usd?: unknown }): AgentSettings {
  const budget = settings.budget_usd;
  const dollars = isNumber(budget) && Number.isFinite(budget) ? Math.min(100, Math.max(0, budget)) : DEFAULT_AGENT_SETTINGS.budget_usd;
  return { auto_run: settings.auto_run === true, budget_usd: Math.round(dollars * 100) / 100 };
}
