// Plans and results as the store keeps them, for tests that seed a project through the commands.
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, type TalvoServer } from './harness';
import { nodeRecord } from '../web/bridge/testing/nodeRecord';

/** A fal text-to-image model card as a plan step lists it; a null price is a model without a
 * listed price. `more` sets other fields, such as the provider, unit or category. */
export const card = (model_id: string, display_name: string, unit_price: number | null, more: Record<string, unknown> = {}) => ({
  provider: 'fal',
  model_id,
  display_name,
  category: 'text-to-image',
  description: '',
  tags: [],
  thumbnail_url: null,
  page_url: null,
  price_label: null,
  unit_price,
  unit: unit_price === null ? null : 'image',
  run_count: null,
  score: 0,
  recommended: false,
  featured: false,
  ...more,
});

/** A text-to-image step offering FLUX dev and Recraft V3; `more` sets other fields. */
export const step = (id: string, title: string, more: Record<string, unknown> = {}) => ({
  id,
  title,
  capability: 'text-to-image',
  capability_label: 'Text to image',
  output_kind: 'image',
  search: '',
  prompt: `${title.toLowerCase()} of a red fox`,
  inputs: [],
  candidates: [card('fal-ai/flux/dev', 'FLUX dev', 0.04), card('fal-ai/recraft-v3', 'Recraft V3', 0.08)],
  ...more,
});

/** A chat message as the store keeps it, written through insert_message: an assistant's, with no plan or meta, unless given. */
export async function insertMessage(
  server: TalvoServer,
  message: { id: string; project_id: string; content: string; created_at: string; role?: string; plan?: unknown; meta?: unknown },
): Promise<void> {
  const { role = 'assistant', plan = null, meta = null, ...rest } = message;
  const json = (value: unknown) => (value === null ? null : JSON.stringify(value));
  await server.call('insert_message', { message: { ...rest, role, plan_json: json(plan), meta_json: json(meta) } });
}

/** The ElevenLabs speech model as a plan step offers it; it lists no price. */
export const SPEECH = card('elevenlabs/text-to-speech', 'ElevenLabs speech', null, { provider: 'elevenlabs', category: 'text-to-speech' });
/** The voice the ElevenLabs adapter speaks with unless told otherwise. */
export const ELEVENLABS_VOICE = 'JBFqnCBsd6RMkjVDRZzb';

/** The agent's request for the go-ahead to run a voiceover step whose model lists no price. */
export const speechGoAhead = (plan_message_id: string, step_index: number, step_id: string) => ({
  plan_message_id,
  step_index,
  step_id,
  step_title: 'Voiceover',
  capability: 'text-to-speech',
  card: SPEECH,
  prompt: 'Welcome to the show.',
  input_node_ids: [],
  estimate_usd: null,
  reason: "I can't work out what this model will cost, so I'm checking with you first. Its page shows the price.",
  status: 'pending',
});

/**
 * A one-step plan that speaks a line with ElevenLabs, and the agent's request for the go-ahead
 * to run it (the model has no price), written at the given minute. Answers the plan message's id.
 */
export async function insertVoiceoverAwaitingGoAhead(
  server: TalvoServer,
  projectId: string,
  ids = { plan: 'plan-voice', approval: 'approve-voice' },
  minute = 0,
): Promise<string> {
  const voiceover = step('s1', 'Voiceover', {
    capability: 'text-to-speech',
    capability_label: 'text-to-speech',
    output_kind: 'audio',
    prompt: 'Welcome to the show.',
    candidates: [SPEECH],
    selected: SPEECH.model_id,
  });
  const at = (second: number) => new Date(Date.UTC(2026, 0, 1, 12, minute, second)).toISOString();
  await insertMessage(server, {
    id: ids.plan,
    project_id: projectId,
    content: 'Here is a plan.',
    plan: { summary: 'A voiceover', planner: 'agent', notes: [], inputs: [], steps: [voiceover] },
    meta: { kind: 'plan', job: { status: 'paused', estimate_usd: null, budget_usd: 0, spent_usd: 0 } },
    created_at: at(1),
  });
  await insertMessage(server, {
    id: ids.approval,
    project_id: projectId,
    content: 'Ready to run step 1, Voiceover, with ElevenLabs speech.',
    meta: {
      kind: 'approval',
      approval: speechGoAhead(ids.plan, 0, 's1'),
    },
    created_at: at(2),
  });
  return ids.plan;
}

/** A finished picture made by FLUX dev for a plan step, its file in the project's folder. */
export async function insertImageResult(server: TalvoServer, projectId: string, id: string, stepId: string, title: string, createdAt: string): Promise<void> {
  const folder = join(server.dataDir, 'projects', projectId);
  mkdirSync(folder, { recursive: true });
  const path = join(folder, `${id}.png`);
  copyFileSync(join(ROOT, 'e2e', 'fixtures', 'media', 'alpha.png'), path);
  await server.call('insert_node', {
    node: nodeRecord({
      id,
      project_id: projectId,
      kind: 'generation',
      title,
      provider: 'fal',
      model_id: 'fal-ai/flux/dev',
      params_json: JSON.stringify({ step_id: stepId }),
      output_path: path,
      output_kind: 'image',
      cost_usd: 0.04,
      duration_ms: 3200,
      created_at: createdAt,
    }),
  });
}
