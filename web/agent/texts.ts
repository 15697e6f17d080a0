// The small texts around the agent's prompt: what counts as small talk or "carry on", the history
// lines of the conversation, price, model-input and kind phrases, typed answers matched to a
// question's options, and the fixed sentences of failures, approvals and Talvo credits.
import type { Message } from '../bridge/records';
import { CAPABILITIES } from '../catalogue/capabilities';
import { durationText, perCharacterPrice } from '../catalogue/prices';
import type { InputField, ModelCard } from '../core/modelCards';
import { toCredits } from './planState';
import { askOptions, readMeta, readPlan, truncate, type AgentPlan, type AgentQuestion, type AskOption, type PlanScene, type PlanStep } from './records';

export const SMALL_TALK_WORDS: ReadonlySet<string> = new Set([
  'hi', 'hello', 'hey', 'heya', 'hiya', 'yo', 'sup', 'howdy', 'gm', 'good', 'morning', 'afternoon', 'evening', 'night',
  'there', 'thanks', 'thank', 'you', 'thx', 'ty', 'cheers', 'ok', 'okay', 'cool', 'nice', 'great', 'awesome', 'perfect',
  'lol', 'wow', 'bye', 'goodbye', 'yes', 'no', 'sure', 'talvo', 'dude', 'bro', 'mate', 'again', 'so', 'and', 'well',
]); // prettier-ignore

export const SMALL_TALK_OPENINGS: readonly string[] = [
  'how are you',
  "what's up",
  'whats up',
  'who are you',
  'what are you',
  'what can you',
  'what do you',
  'what is talvo',
  "what's talvo",
  'how does this',
  'how does talvo',
  'how do i use',
  'help',
];

const FILLERS = '(?:ok|okay|yes|yep|sure|please|now|and|so|great)';
const RESUME_WORDS =
  '(?:continue|resume|carry\\s+on|go\\s+on|go\\s+ahead|keep\\s+going|proceed|try\\s+again|retry|finish\\s+it|finish\\s+the\\s+job|pick\\s+it\\s+up)';
const TRAILING =
  '(?:please|now|it|the\\s+job|the\\s+plan|with\\s+it|with\\s+the\\s+job|with\\s+the\\s+plan|from\\s+there|from\\s+here|where\\s+you\\s+left\\s+off)';

/** A whole message that only asks to carry on with the job. */
export const RESUME_PHRASE = new RegExp(`^(?:${FILLERS}[\\s,.!]+)*${RESUME_WORDS}(?:[\\s,]+${TRAILING})*[\\s.!]*$`, 'i');

const CHEAP_WORDS =
  /(?<![\p{L}\p{N}_])(?:cheap|cheaper|cheapest|inexpensive|low[\s-]cost|lowest[\s-](?:cost|price)|least\s+expensive|mas\s+murang|murang|más\s+barato|mais\s+barato|moins\s+cher)(?![\p{L}\p{N}_])/iu;
const CHEAP_ANYWHERE = /أرخص|ارخص|ارزان|सस्ता|सस्ते/u;

/** Whether a request asks for the cheap option, in the languages we see most. */
export function wantsCheap(text: string): boolean {
  return CHEAP_WORDS.test(text) || CHEAP_ANYWHERE.test(text);
}

/** "Make 4 different options." with the white space before it; global, for removing every occurrence. */
export const OPTIONS_PHRASE = /\s*\bmake\s+(?:\d+(?:\.\d+)?|two|three|four|five|six|seven|eight)\s+different\s+(?:options|versions|variations)\b\.?/gi;

/** A suggestion that offers to get more credits. */
export const CREDITS_SUGGESTION = /\b(?:get|add|buy|top\s+up|topup|more)\b.*\bcredits?\b|\bcredits?\b.*\b(?:add|buy|top\s+up)\b|رصيد|نقاط|credits pill/iu;

export const ASK_FILE_KINDS = ['image', 'video', 'audio', '3d'] as const;

export const INPUT_LENGTH_CAPABILITIES: readonly string[] = [
  'talking-avatar',
  'lipsync',
  'dubbing',
  'video-to-audio',
  'upscale-video',
  'video-edit',
  'voice-change',
  'audio-separate',
  'speech-to-text',
];

const RUN_TOOLS: readonly string[] = ['run_step', 'select_output', 'revise_plan'];

export const GENERIC_FAILURE = 'Something went wrong while I was working on that. Try again.';

export const DAILY_LIMIT_NOTE =
  "Note: this is the person's own daily spending limit on Talvo credits, not a limit of the model. It frees up over the next 24 hours, and a larger balance does not lift it. Tell them so plainly, in their language.";
export const CREDITS_REFUSAL_NOTE =
  "Note: this is a Talvo credits refusal: the person's Talvo credits do not cover this step. Tell them so plainly, in their language. Do not mention fal, fal accounts or API keys, do not retry the step, and do not switch to another model unless they ask for a cheaper option.";

/** The line that stands for a provider reached only through Talvo credits, in the list of connected providers. */
export function creditsProviderLine(providerName: string): string {
  return `Talvo credits (${providerName} models, paid from the person's Talvo credits; the person has no account or key with ${providerName}, so never mention ${providerName}, its website or keys to them)`;
}

function words(text: string): string[] {
  return text
    .toLowerCase()
    .trim()
    .split(/[^\p{L}\p{N}']+/u)
    .filter(Boolean);
}

export function isSmallTalk(text: string): boolean {
  const found = words(text);
  if (found.every((word) => SMALL_TALK_WORDS.has(word))) return true;
  const padded = ` ${found.join(' ')} `;
  if (CAPABILITIES.some((capability) => capability.keywords.some((keyword) => padded.includes(keyword)))) return false;
  const lower = text.toLowerCase().trim();
  return SMALL_TALK_OPENINGS.some((opening) => lower.startsWith(opening));
}

export function greetingSuggestions(connectedProviders: readonly string[]): string[] {
  return [
    'Make a poster for a jazz night',
    'Animate a photo into a 5-second clip',
    connectedProviders.includes('elevenlabs') ? 'Voice a 20-second ad script' : 'Compose a calm lofi track',
  ];
}

/** One message of the conversation as the brain's history shows it; null for messages it leaves out. */
export function historyLine(message: Pick<Message, 'role' | 'content' | 'plan_json' | 'meta_json'>, limit: number): string | null {
  if (message.role === 'user') return `User: ${truncate(message.content, limit)}`;
  const meta = readMeta(message);
  if (meta.kind === 'connect' || meta.kind === 'notice' || meta.kind === 'error') return null;
  if (meta.ask) return questionLine(meta.ask, limit);
  let line = `You: ${truncate(message.content, limit)}`;
  const plan = readPlan(message);
  if (plan) line += ` [proposed plan: ${plan.steps.map((step, i) => `${i + 1}. ${step.title} (${step.capability})`).join('; ')}]`;
  if (meta.approval) {
    const { step_index, card, status } = meta.approval;
    line += ` [asked to run step ${step_index + 1} with ${card.display_name}: ${status}]`;
  }
  const runs = meta.trace.filter((entry) => RUN_TOOLS.includes(entry.tool));
  if (runs.length > 0) line += ` [did: ${runs.map((entry) => (entry.ok ? entry.label : `${entry.label} (failed)`)).join('; ')}]`;
  if (meta.kind === 'done') line += ' [the job finished]';
  return line;
}

function questionLine(ask: AgentQuestion, limit: number): string {
  let line = `You asked: ${truncate(ask.question, limit)}`;
  const options = askOptions(ask);
  if (options.length > 0) line += ` (options: ${options.map((option) => option.label).join(' | ')})`;
  const answered = ask.status === 'answered';
  return `${line} ${answered ? `[answered: ${truncate(typeof ask.answer === 'string' ? ask.answer : '', 160)}]` : '[not answered yet]'}`;
}

const encoder = new TextEncoder();

/** The newest history lines that fit both limits, oldest first. */
export function historyLines(
  messages: ReadonlyArray<Pick<Message, 'role' | 'content' | 'plan_json' | 'meta_json'>>,
  mostLines: number,
  perMessage: number,
  mostBytes: number,
): string[] {
  const kept: string[] = [];
  let bytes = 0;
  for (let i = messages.length - 1; i >= 0; i--) {
    const line = historyLine(messages[i]!, perMessage);
    if (line === null) continue;
    const size = encoder.encode(line).length;
    if (kept.length + 1 > mostLines || bytes + size > mostBytes) break;
    kept.push(line);
    bytes += size;
  }
  return kept.reverse();
}

/** A number with at most 4 decimals and no trailing zeros. */
export function shortNumber(value: number): string {
  return value.toFixed(4).replace(/0+$/, '').replace(/\.$/, '');
}

export function valueText(value: unknown): string {
  return typeof value === 'string' ? value : JSON.stringify(value);
}

/** Dollars with two decimals, or whole Talvo credits (at least one for any price) when paid with them. */
export function moneyText(usd: number, onCredits: boolean): string {
  if (!onCredits) return `$${usd.toFixed(2)}`;
  return `${usd > 0 ? toCredits(usd) : 0} credits`;
}

/** A card's price as the prompt shows it, with the run's estimate when there is one; in credits for fal on credits. */
export function priceLine(card: ModelCard, onCredits: boolean): string {
  const credits = onCredits && card.provider === 'fal';
  let base = card.price_label || 'price on model page';
  if (credits && card.unit_price !== null && card.unit) base = `${shortNumber(card.unit_price * 100)} credits / ${card.unit}`;
  const estimate = card.est_usd;
  if (typeof estimate !== 'number') return base;
  const amount = moneyText(estimate, credits);
  if (typeof card.est_seconds === 'number') return `${base}, about ${amount} for ${durationText(card.est_seconds)}`;
  if (perCharacterPrice(card) !== null) return `${base}, about ${amount} for this script`;
  return base;
}

const isMedia = (field: InputField) => field.kind === 'media' || field.kind === 'media_list';
const isChoice = (field: InputField) => field.kind === 'enum' && field.enum_values.length > 0;
const mediaText = (field: InputField) => `${field.media_kind ?? 'file'}${field.kind === 'media_list' ? ' list' : ''}`;

/** The main inputs of a model on one line. */
export function fieldSummary(fields: readonly InputField[]): string {
  const rank = (field: InputField) => (field.required ? 0 : isMedia(field) ? 1 : isChoice(field) ? 2 : 3);
  return fields
    .filter((field) => !field.advanced || field.required)
    .map((field, index) => ({ field, index }))
    .sort((a, b) => rank(a.field) - rank(b.field) || a.index - b.index)
    .slice(0, 6)
    .map(({ field }) => {
      let text = field.name;
      if (isMedia(field)) text += ` (${mediaText(field)})`;
      else if (isChoice(field)) {
        const values = field.enum_values.slice(0, 4).map(valueText).join('|');
        text += ` [${values}${field.enum_values.length > 4 ? '|…' : ''}]`;
      }
      return field.required ? `${text}*` : text;
    })
    .join(', ');
}

/** Every input of a model, one line each, as inspect_model reports it. */
export function fieldLines(card: Pick<ModelCard, 'model_id'>, fields: readonly InputField[]): string {
  const lines = [`${card.model_id} inputs (* = required):`];
  let skipped = 0;
  let written = 0;
  for (const field of fields) {
    if (field.advanced && !field.required) {
      skipped++;
      continue;
    }
    if (written === 24) continue;
    let line = `- ${field.name}${field.required ? '*' : ''}`;
    if (isMedia(field)) line += `: ${mediaText(field)}`;
    else if (isChoice(field)) line += `: ${field.enum_values.slice(0, 10).map(valueText).join(' | ')}`;
    else {
      line += `: ${field.kind}`;
      if (field.minimum !== null && field.maximum !== null) line += ` ${field.minimum}–${field.maximum}`;
    }
    if (field.default !== null && field.default !== undefined) line += ` (default ${valueText(field.default)})`;
    if (field.description) line += ` — ${truncate(field.description, 80)}`;
    lines.push(line);
    written++;
  }
  if (skipped > 0) lines.push(`(+${skipped} advanced settings left at their defaults)`);
  return lines.join('\n');
}

const KIND_PHRASES: Record<string, [string, string]> = {
  image: ['an image', 'images'],
  video: ['a video', 'videos'],
  audio: ['an audio clip', 'audio clips'],
  '3d': ['a 3D model', '3D models'],
  text: ['text', 'texts'],
};

export function kindPhrase(count: number, kind: string): string {
  const [one, many] = KIND_PHRASES[kind] ?? ['a file', 'files'];
  return count === 1 ? one : `${count} ${many}`;
}

export function stepList(numbers: readonly number[]): string {
  if (numbers.length === 1) return `step ${numbers[0]}`;
  return `steps ${numbers.slice(0, -1).join(', ')} and ${numbers[numbers.length - 1]}`;
}

export function sceneLabel(plan: Pick<AgentPlan, 'scenes'>, step: Pick<PlanStep, 'scene'>): string {
  const scene = step.scene !== undefined ? plan.scenes?.[step.scene - 1] : undefined;
  return scene && step.scene !== undefined ? `Scene ${step.scene} · ${truncate(scene.title, 40)}` : '';
}

export function filmSeconds(scenes: ReadonlyArray<Pick<PlanScene, 'seconds'>>): number {
  return scenes.reduce((sum, scene) => sum + scene.seconds, 0);
}

const ORDINALS = ['first', 'second', 'third', 'fourth', 'fifth', 'sixth'];

/** The option a typed answer names: by value or label, by number, or by an ordinal word. */
export function matchOption(question: Pick<AgentQuestion, 'options'>, text: string): AskOption | null {
  const options = askOptions(question);
  const answer = text.trim().toLowerCase();
  if (!answer) return null;
  const same = options.find((option) => option.value.toLowerCase() === answer || option.label.toLowerCase() === answer);
  if (same) return same;
  const numbered = /^(?:(?:option|version|number|no\.|no|#)\s*)?(\d+)$/.exec(answer);
  if (numbered) return options[Number(numbered[1]) - 1] ?? null;
  const ordinal = /^(?:the\s+)?(first|second|third|fourth|fifth|sixth|last)(?:\s+(?:one|option|version))?$/.exec(answer);
  if (!ordinal) return null;
  const position = ordinal[1] === 'last' ? options.length - 1 : ORDINALS.indexOf(ordinal[1]!);
  return options[position] ?? null;
}

function scriptWords(text: string): string[] {
  return text
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[^a-z0-9\s']/g, ' ')
    .split(/\s+/)
    .filter(Boolean);
}

/** The share of a script's words that a transcript holds; null for a script without words. */
export function scriptMatch(script: string, transcript: string): number | null {
  const wanted = scriptWords(script.replace(/^\s*\[[^\]]*\]/, ''));
  if (wanted.length === 0) return null;
  const heard = new Set(scriptWords(transcript));
  return wanted.filter((word) => heard.has(word)).length / wanted.length;
}

export function isDailyLimitText(text: string): boolean {
  return /today's limit of \d+ credits/i.test(text);
}

export function isCreditsRefusal(text: string): boolean {
  const lower = text.toLowerCase();
  if (!lower.includes('talvo credits')) return false;
  return (
    lower.includes('get more talvo credits') ||
    lower.includes("you've used all your talvo credits") ||
    lower.includes('add talvo credits') ||
    /costs \d+ (?:talvo )?credits/.test(lower)
  );
}
