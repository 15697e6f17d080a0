// Reads one brain answer: finds the answer object in whatever the model wrote (prose, code fences,
// tool-call markup), then reads one action from it. Only the members listed for each action are
// taken, so nothing else an answer holds reaches the agent.
import { objectSpans, spanValue } from './jsonObjects';
import { firstText, isObject, readGap, truncate, type CapabilityGap } from './records';

type JsonObject = Record<string, unknown>;

export type AgentAction =
  | { type: 'reply'; suggestions: string[] }
  | { type: 'ask'; kind: string; question: string; options: unknown[]; accept: string[]; multiple: boolean }
  | { type: 'search'; capability: string; query: string; prefer: string }
  | { type: 'inspect'; modelId: string }
  | { type: 'look'; file: string; wants: string[] }
  | { type: 'plan'; summary: string; steps: unknown[]; scenes: unknown; goal: string[] }
  | { type: 'run'; step: number; modelId: string | null }
  | { type: 'redo'; step: number; prompt: string | null; modelId: string | null; note: string }
  | { type: 'select'; step: number; version: number | null }
  | { type: 'revise'; summary: string; steps: unknown[]; goal: string[] }
  | { type: 'unknown'; name: string };

export type ActionType = AgentAction['type'];

/** A goal judgement as the brain gave it: the goal by number or text. */
export interface AnswerCheck {
  goal: number | string;
  met: boolean;
  evidence: string;
}

export interface BrainAnswer {
  say: string;
  action: AgentAction;
  saw?: string;
  fits?: boolean;
  checks?: AnswerCheck[];
  gap?: CapabilityGap;
}

export const NO_JSON = 'the agent replied without JSON';
export const NO_ACTION = 'the reply names no action';
export const REPLY_WITHOUT_SAY = 'a reply needs its text in "say"';
export const ASK_WITHOUT_QUESTION = 'ask_user needs its "question"';

/** Brain tool names, normalised, by the action they name; `ask` alone is decided by its arguments. */
const TOOL_ALIASES: Record<string, Exclude<ActionType, 'unknown'>> = {
  reply: 'reply',
  answer: 'reply',
  respond: 'reply',
  message: 'reply',
  ask_user: 'ask',
  ask_person: 'ask',
  ask_the_user: 'ask',
  question: 'ask',
  search_models: 'search',
  search: 'search',
  inspect_model: 'inspect',
  inspect: 'inspect',
  inspect_file: 'look',
  inspect_media: 'look',
  examine: 'look',
  look: 'look',
  propose_plan: 'plan',
  plan: 'plan',
  run_step: 'run',
  run: 'run',
  redo_step: 'redo',
  redo: 'redo',
  rerun_step: 'redo',
  retry_step: 'redo',
  select_output: 'select',
  select_version: 'select',
  select: 'select',
  use_version: 'select',
  undo: 'select',
  revise_plan: 'revise',
  revise: 'revise',
  update_plan: 'revise',
  change_plan: 'revise',
};

/** Tool names compare with ASCII letters lower-cased and every "-" and blank as "_". */
export function normaliseToolName(name: string): string {
  return name
    .trim()
    .replace(/[A-Z]/g, (c) => c.toLowerCase())
    .replace(/[-\s]/g, '_');
}

const hasMember = (object: JsonObject, name: string) => Object.hasOwn(object, name);
const lowerAscii = (text: string) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

/** The answer object of a model's text. */
export function parseBrainText(raw: string): JsonObject {
  const text = raw.trim();
  let remembered: JsonObject | null = null;
  for (const span of objectSpans(text)) {
    // The whole text is one object: the scan already knows, without a failing parse of it all.
    if (span.start === 0 && span.end === text.length) return spanValue(text, span);
    const { members } = span;
    if (members.has('say') || members.has('action') || members.get('type') === 'string') return spanValue(text, span);
    remembered ??= spanValue(text, span);
  }
  const call = recoverToolCall(text);
  if (call) return call;
  if (remembered) return remembered;
  const first = text.indexOf('{');
  const last = text.lastIndexOf('}');
  if (first < 0 || last < first) throw new Error(NO_JSON);
  const value: unknown = JSON.parse(text.slice(first, last + 1));
  if (!isObject(value)) throw new Error(NO_JSON);
  return value;
}

const INVOKE_OPEN = '<invoke name="';
const INVOKE_CLOSE = '</invoke>';
const INVOKE_NAME = /([A-Za-z_]+)">/y;
const PARAMETER_OPEN = '<parameter name="';
const PARAMETER_CLOSE = '</parameter>';
const PARAMETER_NAME = /([^"<>]+)">/y;
const DECIMAL = /^-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?$/;
const FENCE = /```[A-Za-z0-9_+-]*/g;

/** Where each invoke block starts, its name, where its body starts and where the block ends. */
function invokeBlocks(text: string): Array<{ start: number; name: string; body: number; end: number; next: number }> {
  const blocks = [];
  for (let at = text.indexOf(INVOKE_OPEN); at >= 0;) {
    INVOKE_NAME.lastIndex = at + INVOKE_OPEN.length;
    const name = INVOKE_NAME.exec(text);
    if (!name) {
      at = text.indexOf(INVOKE_OPEN, at + 1);
      continue;
    }
    const body = INVOKE_NAME.lastIndex;
    const close = text.indexOf(INVOKE_CLOSE, body);
    const end = close < 0 ? text.length : close;
    const next = close < 0 ? text.length : close + INVOKE_CLOSE.length;
    blocks.push({ start: at, name: name[1]!, body, end, next });
    at = text.indexOf(INVOKE_OPEN, next);
  }
  return blocks;
}

function parameterValue(raw: string): unknown {
  const text = raw.trim();
  if (/^[[{]/.test(text) || text === 'true' || text === 'false' || text === 'null' || DECIMAL.test(text)) {
    try {
      return JSON.parse(text) as unknown;
    } catch {
      return text;
    }
  }
  return text;
}

/** The answer a model wrote as tool-call markup, or null when there is none. */
export function recoverToolCall(text: string): JsonObject | null {
  const blocks = invokeBlocks(text);
  const first = blocks[0];
  if (!first) return null;
  const action: JsonObject = { type: first.name };
  const body = text.slice(first.body, first.end);
  for (let at = body.indexOf(PARAMETER_OPEN); at >= 0;) {
    PARAMETER_NAME.lastIndex = at + PARAMETER_OPEN.length;
    const name = PARAMETER_NAME.exec(body);
    if (!name) {
      at = body.indexOf(PARAMETER_OPEN, at + 1);
      continue;
    }
    // Without a closing tag here there is none further on either.
    const close = body.indexOf(PARAMETER_CLOSE, PARAMETER_NAME.lastIndex);
    if (close < 0) break;
    // An own member even for a name like "__proto__", as JSON.parse would make it.
    Object.defineProperty(action, name[1]!, {
      value: parameterValue(body.slice(PARAMETER_NAME.lastIndex, close)),
      enumerable: true,
      writable: true,
      configurable: true,
    });
    at = body.indexOf(PARAMETER_OPEN, close + PARAMETER_CLOSE.length);
  }
  let rest = '';
  let from = 0;
  for (const block of blocks) {
    rest += `${text.slice(from, block.start)} `;
    from = block.next;
  }
  rest += text.slice(from);
  const say = rest.replace(FENCE, ' ').replace(/\s+/g, ' ').trim();
  return { say, action };
}

/** Looks an argument up in the action's arguments, then in the answer itself. */
class Arguments {
  constructor(
    readonly args: JsonObject,
    readonly answer: JsonObject,
  ) {}

  value(name: string): unknown {
    return hasMember(this.args, name) ? this.args[name] : this.answer[name];
  }

  text(name: string): string {
    const value = this.value(name);
    return typeof value === 'string' ? value.trim() : '';
  }

  /** The first of the names whose value is present. */
  firstValue(names: readonly string[]): unknown {
    for (const name of names) {
      const value = this.value(name);
      if (value !== undefined && value !== null) return value;
    }
    return undefined;
  }

  firstText(names: readonly string[]): string {
    for (const name of names) {
      const text = this.text(name);
      if (text) return text;
    }
    return '';
  }

  list(name: string): unknown[] {
    const value = this.value(name);
    return Array.isArray(value) ? value : [];
  }
}

const STEP_REFERENCE = /^s(\d+)\.(\d+)$/i;

/** The 1-based step an action names; 0 when it names none. */
export function readStepNumber(args: JsonObject, answer: JsonObject): number {
  const source = hasMember(args, 'step') || hasMember(args, 'step_index') ? args : answer;
  for (const name of ['step', 'step_index', 'index']) {
    const value = source[name];
    if (typeof value === 'number') return Number.isInteger(value) && value >= 0 ? Math.max(1, value) : 1;
    if (typeof value !== 'string') continue;
    const text = value.trim();
    const reference = STEP_REFERENCE.exec(text);
    if (reference) return Number(reference[1]);
    const digits = /\d+/.exec(text.replace(/^[sS]+/, ''));
    if (digits) return Math.max(1, Number(digits[0]));
  }
  return 0;
}

const PREVIOUS_WORDS = new Set(['previous', 'prev', 'before', 'earlier', 'last', 'back', 'undo', '-1']);
const NONE_WORDS = new Set(['none', 'nothing', 'null', 'no']);

/** A version as written: a number, a word, or a reference such as S2.3 that also names the step. */
function readVersionValue(value: unknown): { version: number | null; step: number | null } {
  if (typeof value === 'number') return { version: Number.isInteger(value) && value >= -1 ? value : null, step: null };
  if (typeof value !== 'string') return { version: null, step: null };
  const text = lowerAscii(value.trim());
  const reference = STEP_REFERENCE.exec(text);
  if (reference) return { version: Number(reference[2]), step: Number(reference[1]) };
  if (PREVIOUS_WORDS.has(text)) return { version: -1, step: null };
  if (NONE_WORDS.has(text)) return { version: 0, step: null };
  const numbered = /^(?:version|v)?\s*(\d+)$/.exec(text);
  return { version: numbered ? Number(numbered[1]) : null, step: null };
}

function readVersion(args: Arguments, toolName: string): { step: number; version: number | null } {
  let step = readStepNumber(args.args, args.answer);
  const named = readVersionValue(args.firstValue(['version', 'output', 'node']));
  let version = named.version;
  if (step === 0 && named.step !== null) step = named.step;
  if (version === null) {
    const stepValue = args.value('step');
    const reference = typeof stepValue === 'string' ? STEP_REFERENCE.exec(stepValue.trim()) : null;
    if (reference) version = Number(reference[2]);
  }
  if (version === null && toolName === 'undo') version = -1;
  return { step, version };
}

/** Up to 3 follow-up requests, trimmed, cut to 90 characters, without empties and repeats. */
export function readSuggestions(value: unknown): string[] {
  const out: string[] = [];
  for (const item of Array.isArray(value) ? value : []) {
    if (typeof item !== 'string') continue;
    const text = truncate(item.trim(), 90);
    if (text && !out.includes(text)) out.push(text);
    if (out.length === 3) break;
  }
  return out;
}

const LIST_MARKER = /^\s*(?:\d+[.)]|[-*•])\s*/;

/** Goal lines: at most 6, list markers removed, each cut to 200 characters. */
export function readGoal(value: unknown): string[] {
  const items = Array.isArray(value) ? value : typeof value === 'string' ? value.split(/\r?\n|\r/) : [];
  const out: string[] = [];
  for (const item of items) {
    const text = typeof item === 'string' ? item : isObject(item) ? firstText(item, ['check', 'goal', 'text']) : '';
    const line = text.replace(LIST_MARKER, '').trim();
    if (line) out.push(truncate(line, 200));
    if (out.length === 6) break;
  }
  return out;
}

/** Lower-cased text items of a list, or of a text (split when a separator is given). */
function textList(value: unknown, split?: RegExp): string[] {
  const items = Array.isArray(value) ? value : typeof value === 'string' ? (split ? value.split(split) : [value]) : [];
  return items
    .filter((item): item is string => typeof item === 'string')
    .map((item) => lowerAscii(item.trim()))
    .filter(Boolean);
}

function nullIfEmpty(text: string): string | null {
  return text === '' ? null : text;
}

/** The say text and the one action of an answer object. */
export function readAction(answer: JsonObject): { say: string; action: AgentAction } {
  let say = '';
  for (const name of ['say', 'message', 'reply']) {
    const value = answer[name];
    if (typeof value === 'string') {
      say = value.trim();
      break;
    }
  }
  let typeName: string;
  let argsObject: JsonObject;
  const action = answer.action;
  if (isObject(action)) {
    typeName = firstText(action, ['type', 'name', 'tool']);
    argsObject = action;
  } else if (typeof action === 'string') {
    typeName = action;
    argsObject = answer;
  } else if (hasMember(answer, 'type')) {
    typeName = typeof answer.type === 'string' ? answer.type : '';
    argsObject = answer;
  } else if (say) {
    typeName = 'reply';
    argsObject = answer;
  } else {
    throw new Error(NO_ACTION);
  }
  const name = normaliseToolName(typeName);
  const args = new Arguments(argsObject, answer);
  let type: ActionType | undefined = TOOL_ALIASES[name];
  if (name === 'ask') {
    const asks = args.text('question') !== '' || args.text('kind') !== '' || Array.isArray(args.value('options'));
    type = asks ? 'ask' : 'reply';
  }
  return { say, action: actionOf(type ?? 'unknown', name, args, say) };
}

function actionOf(type: ActionType, name: string, args: Arguments, say: string): AgentAction {
  const modelId = () => nullIfEmpty(args.text('model_id'));
  const step = () => readStepNumber(args.args, args.answer);
  switch (type) {
    case 'reply':
      if (!say) throw new Error(REPLY_WITHOUT_SAY);
      return { type, suggestions: readSuggestions(args.value('suggestions')) };
    case 'ask': {
      const question = args.text('question') || say;
      if (!question) throw new Error(ASK_WITHOUT_QUESTION);
      return {
        type,
        kind: lowerAscii(args.text('kind')),
        question,
        options: args.list('options'),
        accept: textList(args.value('accept')),
        multiple: args.value('multiple') === true,
      };
    }
    case 'search':
      return { type, capability: args.text('capability'), query: args.text('query'), prefer: args.text('prefer') };
    case 'inspect':
      return { type, modelId: args.text('model_id') };
    case 'look':
      return {
        type,
        file: args.firstText(['file', 'input', 'node']),
        wants: textList(args.firstValue(['look_for', 'for', 'wants']), /[,\s]+/),
      };
    case 'plan':
      return {
        type,
        summary: args.text('summary'),
        steps: args.list('steps'),
        scenes: args.value('scenes'),
        goal: readGoal(args.firstValue(['goal', 'done_when'])),
      };
    case 'run':
      return { type, step: step(), modelId: modelId() };
    case 'redo':
      return { type, step: step(), prompt: nullIfEmpty(args.text('prompt')), modelId: modelId(), note: args.text('note') };
    case 'select':
      return { type, ...readVersion(args, name) };
    case 'revise':
      return { type, summary: args.text('summary'), steps: args.list('steps'), goal: readGoal(args.firstValue(['goal', 'done_when'])) };
    case 'unknown':
      return { type, name };
  }
}

const TRUE_WORDS = new Set(['true', 'yes', 'met', 'pass']);

/** Goal judgements: items without a readable verdict are dropped. */
export function readChecks(value: unknown[]): AnswerCheck[] {
  const out: AnswerCheck[] = [];
  for (const item of value) {
    if (!isObject(item)) continue;
    const verdict = ['met', 'pass', 'ok'].map((name) => item[name]).find((v) => v !== undefined);
    let met: boolean;
    if (typeof verdict === 'boolean') met = verdict;
    else if (typeof verdict === 'string') met = TRUE_WORDS.has(lowerAscii(verdict.trim()));
    else continue;
    const goal = typeof item.goal === 'number' || typeof item.goal === 'string' ? item.goal : typeof item.n === 'number' ? item.n : out.length + 1;
    const evidence = truncate(firstText(item, ['evidence', 'why', 'because', 'proof']), 300);
    out.push({ goal, met, evidence });
  }
  return out;
}

function readFits(value: unknown): boolean | undefined {
  if (typeof value === 'boolean') return value;
  if (typeof value !== 'string') return undefined;
  const text = lowerAscii(value.trim());
  if (text === 'true' || text === 'yes') return true;
  if (text === 'false' || text === 'no') return false;
  return undefined;
}

/** One answer read in full; fails with a text that says why it could not be read. */
export function readBrainAnswer(text: string): BrainAnswer {
  const answer = parseBrainText(text);
  const { say, action } = readAction(answer);
  const read: BrainAnswer = { say, action };
  const actionObject = isObject(answer.action) ? answer.action : {};
  const saw = typeof answer.saw === 'string' ? answer.saw.trim() : '';
  if (saw) read.saw = saw;
  const fits = readFits(answer.fits);
  if (fits !== undefined) read.fits = fits;
  const checks = Array.isArray(answer.checks) ? answer.checks : Array.isArray(actionObject.checks) ? actionObject.checks : null;
  if (checks) read.checks = readChecks(checks);
  const gap = readGap(answer.gap) ?? readGap(actionObject.gap);
  if (gap) read.gap = gap;
  return read;
}
