// Lets the brain look into one of the person's files or a step's result before it plans: a one-line
// description, where the speech and sound are, and pictures attached to its next request.
import type { Node } from '../bridge/records';
import { TurnError } from './calls';
import { truncate } from './records';
import { knownNode, nodeOfRef } from './replies';
import type { AgentTurn } from './turn';
import type { ActionTool } from './turnTools';

/** The kinds of examination a file can be asked for, in the order they run. */
export const LOOKS = ['speech', 'sound', 'picture'] as const;
export const INSPECTIONS_PER_TURN = 4;
export const DESCRIBE_WAIT_MS = 20_000;
export const EXAMINE_WAIT_MS = 90_000;
export const PREVIEWS_WAIT_MS = 20_000;
const PICTURES = 6;
const FRAMES = 6;

const isStop = (failure: unknown) => failure instanceof TurnError && failure.kind === 'stopped';
const isTimeout = (failure: unknown) => failure instanceof TurnError && failure.kind === 'timed_out';
const lowerAscii = (text: string) => text.trim().replace(/[A-Z]/g, (c) => c.toLowerCase());

async function findNode(turn: AgentTurn, reference: string): Promise<Node | null> {
  const id = nodeOfRef(turn, reference);
  if (!id) return null;
  let found: Node | null;
  try {
    found = await turn.env.getNode(id);
  } catch {
    found = null;
  }
  return found ?? knownNode(turn, id);
}

/** Runs one guarded reading; a stop passes through, anything else is the failure as a value. */
async function reading<T>(turn: AgentTurn, limitMs: number, work: () => Promise<T>): Promise<{ ok: true; value: T } | { ok: false; failure: unknown }> {
  try {
    return { ok: true, value: await turn.guard(limitMs, work()) };
  } catch (failure) {
    if (isStop(failure)) throw failure;
    return { ok: false, failure };
  }
}

async function soundFindings(turn: AgentTurn, node: Node, looks: readonly string[]): Promise<string[]> {
  const examine = turn.env.examine?.bind(turn.env);
  if (!examine) return ['Its sound cannot be examined here.'];
  const result = await reading(turn, EXAMINE_WAIT_MS, () => examine(node, [...looks]));
  if (result.ok) return result.value;
  const detail = isTimeout(result.failure)
    ? ' in time'
    : `: ${truncate(result.failure instanceof Error ? result.failure.message : String(result.failure), 120)}`;
  return [`Its sound could not be examined${detail}.`];
}

async function pictureFinding(turn: AgentTurn, node: Node, reference: string): Promise<string | null> {
  const previews = turn.env.previews?.bind(turn.env);
  if (!previews) return null;
  const video = node.output_kind === 'video';
  const result = await reading(turn, PREVIEWS_WAIT_MS, () => previews([node], video ? { max: FRAMES } : {}));
  if (!result.ok) return null;
  const pictures = result.value.filter((picture) => typeof picture === 'string' && picture !== '').slice(0, PICTURES);
  if (pictures.length === 0) return null;
  turn.images = pictures;
  turn.shown = null;
  turn.fileNote = video
    ? `Attached: ${pictures.length} frames of ${reference}, from its start to its end, evenly spaced. Look at them and plan from what they show.`
    : `Attached: the image ${reference}. Look at them and plan from what they show.`;
  return `${pictures.length === 1 ? 'A picture of it is' : `${pictures.length} frames of it are`} attached to the next message.`;
}

export async function inspectFile(turn: AgentTurn, say: string, file: string, wants: readonly string[]): Promise<void> {
  const reference = file.trim().toUpperCase();
  const what = `inspected ${reference || 'a file'}`;
  if (turn.looks >= INSPECTIONS_PER_TURN) {
    turn.note(say, what, `You have inspected files ${INSPECTIONS_PER_TURN} times this turn. Plan with what you found.`);
    return;
  }
  const node = await findNode(turn, reference);
  if (!node) {
    turn.note(say, what, `There is no file ${reference || 'named'}. Name one from Files (A1, A2) or a step's result (S1).`);
    return;
  }
  turn.looks++;
  const kind = node.output_kind ?? 'file';
  const asked = wants.map(lowerAscii).filter((look) => look !== '');
  const chosen = asked.length > 0 ? asked : kind === 'image' ? ['picture'] : ['speech', 'sound'];
  const looks = LOOKS.filter((look) => chosen.includes(look));
  const label = `Looking at ${reference}`;
  turn.toolEvent('inspect_file', label);

  const findings: string[] = [];
  const describe = turn.env.describe?.bind(turn.env);
  if (describe) {
    const described = await reading(turn, DESCRIBE_WAIT_MS, () => describe(node));
    if (described.ok && typeof described.value === 'string' && described.value.trim() !== '') {
      findings.push(`${reference} is ${truncate(described.value.trim(), 160)}.`);
    }
  }
  const soundLooks = looks.filter((look) => look !== 'picture');
  if (soundLooks.length > 0 && (kind === 'audio' || kind === 'video')) findings.push(...(await soundFindings(turn, node, soundLooks)));
  if (looks.includes('picture') && (kind === 'image' || kind === 'video')) {
    const picture = await pictureFinding(turn, node, reference);
    if (picture) findings.push(picture);
  }

  const k = findings.length;
  turn.toolDone({
    tool: 'inspect_file',
    label,
    summary: k === 0 ? 'nothing found' : `${k} finding${k === 1 ? '' : 's'}`,
    ok: k > 0,
    providers: [],
    models: [],
  });
  turn.note(say, what, k > 0 ? `${findings.join(' ')} Plan with these times and facts, not guesses.` : 'Nothing could be read from it.');
}

export const lookTool: ActionTool<'look'> = async (turn, say, action) => {
  await inspectFile(turn, say, action.file, action.wants);
  return { end: false };
};
