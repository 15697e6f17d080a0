// Projects that look like ones a user has worked in for a while: turns of request, plan, result
// and reply, every plan step run one or more times (retries, variations, failures), inputs
// dropped in, and a file behind every finished node. Written through insert_node and
// insert_message, as the page itself writes them. The same size always gives the same project.
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ROOT, type TalvoServer } from '../e2e/harness';
import { card } from '../e2e/planSeeds';
import type { Node } from '../web/bridge/records';
import { nodeRecord } from '../web/bridge/testing/nodeRecord';

export interface ProjectSize {
  nodes: number;
  messages: number;
}

export interface SeededProject {
  id: string;
  name: string;
  /** The text of the project's last message: on screen once the chat shows its end. */
  lastText: string;
}

const MEDIA = join(ROOT, 'e2e', 'fixtures', 'media');

/** Small deterministic generator (mulberry32), so every run seeds the same project. */
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const SUBJECTS = [
  'a red fox in the snow',
  'a lighthouse at dusk',
  'a bowl of ramen',
  'a cyclist in the rain',
  'an old tram',
  'a paper crane',
  'a desert road',
  'a jazz trio',
];
const STEP_KINDS = [
  { capability: 'text-to-image', label: 'Text to image', output: 'image', title: 'Poster', model: ['fal-ai/flux/dev', 'FLUX dev', 0.04] },
  { capability: 'image-to-image', label: 'Image to image', output: 'image', title: 'Restyle', model: ['fal-ai/recraft-v3', 'Recraft V3', 0.08] },
  { capability: 'image-to-video', label: 'Image to video', output: 'video', title: 'Clip', model: ['fal-ai/kling-video', 'Kling video', 0.35] },
  { capability: 'text-to-speech', label: 'Text to speech', output: 'audio', title: 'Voice-over', model: ['fal-ai/tts', 'Speech', 0.01] },
  { capability: 'text-to-text', label: 'Text to text', output: 'text', title: 'Caption', model: ['fal-ai/any-llm', 'Any LLM', null] },
] as const;
/** Steps after the first: mostly pictures, then voice and text, now and then a clip. */
function laterStep(roll: number) {
  if (roll < 0.5) return STEP_KINDS[1];
  if (roll < 0.7) return STEP_KINDS[3];
  if (roll < 0.92) return STEP_KINDS[4];
  return STEP_KINDS[2];
}
const FILES: Record<string, [string, string]> = {
  image: ['alpha.png', 'png'],
  video: ['silent.mp4', 'mp4'],
  audio: ['tone.mp3', 'mp3'],
};
const FAILURES = ['The provider timed out.', 'The model refused the prompt.', 'The upload was too large for this model.'];
const BRAIN = { tier: 'included', provider: null, label: 'Talvo Agent' };

const pad = (n: number, width = 6) => String(n).padStart(width, '0');

/** Runs the calls with a few in flight at once. */
async function inBatches<T>(items: readonly T[], call: (item: T) => Promise<unknown>, parallel = 12): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) await call(items[next++]!);
  };
  await Promise.all(Array.from({ length: parallel }, worker));
}

/**
 * One insert; a connection that broke (a kept-alive one the server closed meanwhile, on a loaded
 * machine) is tried again, and a refusal then means the first try had landed.
 */
async function insert(server: TalvoServer, command: string, args: Record<string, unknown>): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    try {
      await server.call(command, args);
      return;
    } catch (failure) {
      if (!(failure instanceof TypeError)) {
        if (attempt > 0) return;
        throw new Error(`${command} was refused: ${String(failure)}`);
      }
      if (attempt >= 4) throw failure;
    }
  }
}

/** Makes the project and writes its nodes, files and messages; the project is the newest one, so it opens first. */
export async function seedProject(server: TalvoServer, size: ProjectSize): Promise<SeededProject> {
  const name = size.nodes === 0 && size.messages === 0 ? 'Empty project' : `Project ${size.nodes} × ${size.messages}`;
  const { id: projectId } = await server.call<{ id: string }>('create_project', { name });
  const folder = join(server.dataDir, 'projects', projectId);
  mkdirSync(folder, { recursive: true });
  const rand = random(size.nodes * 7919 + size.messages);
  const pick = <T>(list: readonly T[]) => list[Math.floor(rand() * list.length)]!;

  let clock = Date.UTC(2026, 0, 5, 9, 0, 0);
  const at = () => new Date((clock += 1000 + Math.floor(rand() * 20_000))).toISOString();
  const nodes: Record<string, unknown>[] = [];
  const messages: Record<string, unknown>[] = [];

  // Four messages a turn: the request, the plan with its job, the result and a reply.
  const turns = Math.floor(size.messages / 4);
  const inputCount = Math.round(size.nodes * 0.05);
  const stepsPerTurn = turns === 0 ? [] : Array.from({ length: turns }, () => 2 + Math.floor(rand() * 4));
  const stepCount = stepsPerTurn.reduce((sum, n) => sum + n, 0);
  const runsTotal = size.nodes - inputCount;
  // Runs spread over the steps unevenly: most steps were run a few times, some many.
  const weights = Array.from({ length: stepCount }, () => 0.2 + rand() ** 3 * 4);
  const weightSum = weights.reduce((sum, w) => sum + w, 0);
  const runsPerStep = weights.map((w) => Math.max(1, Math.floor((w / weightSum) * runsTotal)));
  let left = runsTotal - runsPerStep.reduce((sum, n) => sum + n, 0);
  for (let k = 0; left > 0 && stepCount > 0; k = (k + 1) % stepCount, left--) runsPerStep[k]! += 1;
  let inputsLeft = stepCount === 0 ? size.nodes : inputCount;
  const inputsPerTurn = turns === 0 ? 0 : Math.ceil(inputsLeft / turns);

  const fileFor = (nodeId: string, kind: string): string | null => {
    const source = FILES[kind];
    if (!source) return join(folder, `${nodeId}.txt`); // a text result whose file is gone reads as a sentence
    const path = join(folder, `${nodeId}.${source[1]}`);
    copyFileSync(join(MEDIA, source[0]), path);
    return path;
  };

  const node = (id: string, fields: Pick<Node, 'kind' | 'title'> & Partial<Node>) => {
    nodes.push(
      nodeRecord({
        id,
        project_id: projectId,
        created_at: at(),
        ...fields,
      }),
    );
  };
  const message = (role: string, content: string, plan: object | null, meta: object | null) => {
    const id = `m-${pad(messages.length)}`;
    messages.push({
      id,
      project_id: projectId,
      role,
      content,
      plan_json: plan ? JSON.stringify(plan) : null,
      created_at: at(),
      meta_json: meta ? JSON.stringify(meta) : null,
    });
    return id;
  };

  const addInput = () => {
    const id = `n-${pad(nodes.length)}`;
    node(id, { kind: 'input', title: `photo-${nodes.length}.png`, output_kind: 'image', output_path: fileFor(id, 'image'), status: 'done' });
    inputsLeft -= 1;
    return id;
  };

  let stepAt = 0;
  let previousDone: string | null = null;
  for (let turn = 0; turn < turns; turn++) {
    const subject = pick(SUBJECTS);
    const turnId = `turn-${pad(turn)}`;
    const inputIds: string[] = [];
    for (let k = 0; k < inputsPerTurn && inputsLeft > 0; k++) inputIds.push(addInput());
    message(
      'user',
      turn === 0 ? `Make a short promo of ${subject}` : `Now try ${subject}, ${pick(['brighter', 'in 9:16', 'with a calmer voice', 'as a loop'])}`,
      null,
      null,
    );

    const steps = Array.from({ length: stepsPerTurn[turn]! }, (_, k) => {
      const kind = k === 0 ? STEP_KINDS[0] : laterStep(rand());
      const [modelId, display, price] = kind.model;
      return {
        id: `step-${pad(stepAt + k)}`,
        title: `${kind.title} ${k + 1}`,
        capability: kind.capability,
        capability_label: kind.label,
        output_kind: kind.output,
        search: kind.capability,
        prompt: `${kind.title.toLowerCase()} of ${subject}`,
        inputs: k === 0 ? [] : [`S${k}`],
        candidates: [card(modelId, display, price), card('fal-ai/flux/schnell', 'FLUX schnell', 0.01)],
      };
    });

    // Every run of every step: failures now and then, the newest finished one chosen.
    const current: Record<string, string> = {};
    let spent = 0;
    let lastDone: string | null = null;
    steps.forEach((step, k) => {
      const runs = runsPerStep[stepAt + k]!;
      let previous: string | null = k === 0 ? (inputIds[0] ?? previousDone) : (current[steps[k - 1]!.id] ?? null);
      for (let run = 0; run < runs; run++) {
        const id = `n-${pad(nodes.length)}`;
        const failed = rand() < 0.1;
        const kind = step.output_kind;
        const cost = failed ? null : step.candidates[0]!.unit_price;
        node(id, {
          parent_id: previous,
          kind: 'generation',
          title: step.title,
          provider: 'fal',
          model_id: step.candidates[0]!.model_id,
          params_json: JSON.stringify({
            prompt: step.prompt,
            step_id: step.id,
            capability: step.capability,
            input: { prompt: step.prompt, seed: Math.floor(rand() * 1e6) },
            outputs: failed ? [] : [`${id}.${FILES[kind]?.[1] ?? 'txt'}`],
          }),
          input_node_ids: previous ? [previous] : [],
          output_path: failed ? null : fileFor(id, kind),
          output_kind: kind,
          cost_usd: cost,
          duration_ms: 1500 + Math.floor(rand() * 40_000),
          status: failed ? 'failed' : 'done',
          error: failed ? pick(FAILURES) : null,
        });
        if (!failed) {
          current[step.id] = id;
          spent += cost ?? 0;
          lastDone = id;
        }
      }
      previous = current[step.id] ?? previous;
    });
    stepAt += steps.length;
    previousDone = lastDone ?? previousDone;

    const trace = [
      {
        tool: 'search_models',
        label: 'Searched models',
        summary: `${steps.length * 3} found`,
        ok: true,
        providers: ['fal'],
        models: steps.map((s) => s.candidates[0]!.model_id),
      },
      { tool: 'propose_plan', label: 'Proposed a plan', summary: `${steps.length} steps`, ok: true },
    ];
    const plan = { summary: `A promo of ${subject} in ${steps.length} steps`, steps, planner: 'agent', notes: [], inputs: [] };
    const planId = message('assistant', 'Here is a plan.', plan, {
      kind: 'plan',
      trace,
      job: { status: 'done', estimate_usd: Number(spent.toFixed(2)), budget_usd: 0.5, spent_usd: Number(spent.toFixed(2)) },
      current,
      brain: BRAIN,
      turn_id: turnId,
    });
    message('assistant', `Done: the promo of ${subject} is ready.`, null, {
      kind: 'done',
      suggestions: ['Make it 9:16', 'Add a voice-over'],
      final_node_id: lastDone,
      plan_message_id: planId,
      brain: BRAIN,
      turn_id: turnId,
      checks: [{ goal: `shows ${subject}`, met: true, evidence: 'The poster shows it in the centre.' }],
    });
    const closing =
      turn === turns - 1
        ? `That was the last take of ${name}.`
        : `Here is what I changed:\n1. **Lighter** colours\n2. A slower \`zoom\`\n\nTell me what to try next.`;
    message('assistant', closing, null, {
      kind: 'reply',
      trace: [{ tool: 'run_step', label: 'Ran a step', summary: 'done', ok: true }],
      brain: BRAIN,
      turn_id: turnId,
    });
  }
  // Inputs left over (a project of nodes without turns is all inputs) and messages past the last whole turn.
  while (inputsLeft > 0) addInput();
  while (messages.length < size.messages) message('user', `A note to myself, number ${messages.length}`, null, null);

  await inBatches(nodes, (record) => insert(server, 'insert_node', { node: record }));
  await inBatches(messages, (record) => insert(server, 'insert_message', { message: record }));
  const last = messages.at(-1);
  return { id: projectId, name, lastText: last ? String(last.content) : '' };
}
