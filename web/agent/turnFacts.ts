// What a turn learns of the files it was given before it asks the brain: each one's length and
// what made it, so plans use these facts instead of guesses.
import type { Node } from '../bridge/records';
import { truncate } from './records';
import type { AgentTurn } from './turn';

/** The longest a file's length is waited for. */
export const FACTS_WAIT_MS = 4000;

/** Fills the turn's facts: one line for each referenced file there is something to say about. */
export async function learnFacts(turn: AgentTurn): Promise<void> {
  await Promise.all(
    turn.turn.refs.map(async (ref) => {
      const node = await turn.env.getNode(ref.node_id).catch(() => null);
      if (!node) return;
      const line = await factsLine(turn, node);
      if (line) turn.facts.set(node.id, line);
    }),
  );
}

async function factsLine(turn: AgentTurn, node: Node): Promise<string> {
  const parts: string[] = [];
  const kind = node.output_kind ?? '';
  const env = turn.env;
  if ((kind === 'audio' || kind === 'video') && env.seconds) {
    const seconds = env.seconds;
    const length = await turn.guard(FACTS_WAIT_MS, seconds.call(env, node.id)).catch(() => null);
    if (typeof length === 'number' && Number.isFinite(length)) parts.push(`${kind}, ${length.toFixed(1)} s`);
  }
  if (node.kind === 'generation') {
    const made = (node.model_id ?? node.provider ?? '').replace(/^local\//, '');
    let line = made ? `made with ${made}` : 'made';
    const inputs: string[] = [];
    for (const id of node.input_node_ids ?? []) {
      const ref = turn.turn.refs.find((r) => r.node_id === id);
      if (ref) {
        inputs.push(ref.reference);
        continue;
      }
      const input = await env.getNode(id).catch(() => null);
      if (input) inputs.push(`"${truncate(input.title, 40)}" (not listed)`);
    }
    if (inputs.length > 0) line += ` from ${inputs.join(' and ')}`;
    parts.push(line);
  }
  return parts.join(' · ');
}
