import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { HOST_GONE_TEXT, hostLost, reachHost } from '../bridge/hostLink';
import { BrainError } from './calls';
import { answer, INCLUDED, MemoryEnv, NO_BRAIN_STATE, node } from './memoryEnv';
import { readMeta } from './records';
import { AgentService } from './service';
import { replyTool } from './replies';
import { turnTools } from './tools';
import type { ActionTools } from './turnTools';

const P = 'p1';

/** A service whose turns have the reply tool and the actions given, besides the real opening tools. */
function setup(actions: ActionTools = {}) {
  const env = new MemoryEnv();
  const service = new AgentService(env, { actions: { reply: replyTool, ...actions }, opening: turnTools.opening });
  return { env, service };
}

/** Lets the zero-delay start and every scripted answer run, advancing the fake clock as needed. */
async function settle(ms = 0) {
  await vi.advanceTimersByTimeAsync(ms);
}

function assistant(env: MemoryEnv) {
  return env.messages.filter((message) => message.role === 'assistant');
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('a turn without a brain', () => {
  test('saves the connect card, emits message then done, never thinks', async () => {
    const { env, service } = setup();
    env.brainState = NO_BRAIN_STATE;
    const { turn_id, user_message } = await service.send(P, '  make a poster ', []);
    expect(user_message?.content).toBe('make a poster');
    expect(user_message?.created_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00$/);
    expect(env.events).toEqual([]);
    await settle();
    expect(env.kinds(turn_id)).toEqual(['message', 'done']);
    expect(env.events.at(-1)).toMatchObject({ kind: 'done', status: 'no_brain' });
    const [reply] = assistant(env);
    expect(reply!.content).toBe('Connect fal or Replicate so the agent can think.');
    expect(reply!.meta_json).toBe(JSON.stringify({ kind: 'connect', reason: 'offline', turn_id }));
    expect(env.calls).toEqual([]);
    expect(service.busy()).toBe(false);
  });
});

describe('rounds', () => {
  test('the first prompt of a bare turn holds exactly its five sections', async () => {
    const { env, service } = setup();
    env.script = [answer('Hello.', { type: 'reply' })];
    await service.send(P, 'make a poster', []);
    await settle();
    expect(env.calls[0]!.prompt).toBe(
      [
        'Connected providers: none yet (models can be planned, but running needs a key)',
        'Auto-run: off. A plan runs when the user presses its Run plan button; run_step on its own asks the user to approve that run, so call it only when the user wants to run something now.',
        'Files: none',
        "User's new message: make a poster",
        'Answer with one JSON object.',
      ].join('\n\n'),
    );
    expect(env.calls[0]!.images).toBeUndefined();
  });

  test('an unusable answer is asked again once, quoting why; a second ends the turn failed', async () => {
    const { env, service } = setup();
    env.script = ['no json here', 'still nothing'];
    const { turn_id } = await service.send(P, 'make a poster', []);
    await settle();
    expect(env.calls).toHaveLength(2);
    expect(env.calls[1]!.prompt).toContain('\n\nYour last answer could not be used (');
    expect(env.calls[1]!.prompt).toMatch(
      /It was:\nno json here\nAnswer again with exactly one JSON object shaped like \{"say": "...", "action": \{"type": "reply"\}\} and nothing else\.$/,
    );
    expect(assistant(env).map((m) => [readMeta(m).kind, m.content])).toEqual([
      ['error', "I couldn't put a proper answer together just now; the model replied in a shape I can't use. Try again, or rephrase the request."],
    ]);
    expect(env.kinds(turn_id)).toEqual(['thinking', 'error', 'done']);
    expect(env.events.at(-1)).toMatchObject({ status: 'failed' });
  });

  test('eight unknown tools use up the rounds and end capped', async () => {
    const { env, service } = setup();
    env.script = Array.from({ length: 8 }, (_, i) => answer(`try ${i}`, { type: `make_magic_${i}` }));
    const { turn_id } = await service.send(P, 'make a poster', []);
    await settle();
    expect(env.calls).toHaveLength(8);
    expect(env.calls[7]!.prompt).toContain(
      'There is no tool called "make_magic_6". Use reply, inspect_file, search_models, inspect_model, propose_plan, run_step, redo_step, select_output, revise_plan or ask_user.',
    );
    const kinds = env.kinds(turn_id);
    expect(kinds.filter((k) => k === 'done')).toEqual(['done']);
    expect(kinds.at(-1)).toBe('done');
    expect(env.events.at(-1)).toMatchObject({ status: 'capped' });
    expect(assistant(env).map((m) => m.content)).toEqual([
      "I've gone as far as I can in one go. Tell me how you'd like to continue and I'll pick it up from here.",
    ]);
  });

  test('the same search twice in a row runs once; the second is noted', async () => {
    let searches = 0;
    const { env, service } = setup({
      search: async () => {
        searches++;
        return { end: false };
      },
    });
    const search = answer('Looking.', { type: 'search_models', capability: 'text-to-image', query: 'poster' });
    env.script = [search, search, answer('Done.', { type: 'reply' })];
    await service.send(P, 'make a poster', []);
    await settle();
    expect(searches).toBe(1);
    expect(env.calls[2]!.prompt).toContain('You said "Looking." and asked for the same thing again\n   Result: That was just done and its result is above.');
  });

  test('small talk answered with a search becomes a reply with three suggestions', async () => {
    const { env, service } = setup();
    env.script = [answer('', { type: 'search_models', capability: 'text-to-image', query: 'x' })];
    await service.send(P, 'hi there', []);
    await settle();
    const [reply] = assistant(env);
    expect(reply!.content).toBe('Hi! What would you like to make today?');
    expect(readMeta(reply!).suggestions).toEqual(['Make a poster for a jazz night', 'Animate a photo into a 5-second clip', 'Compose a calm lofi track']);
  });
});

describe('thinking', () => {
  test('a busy included agent is retried once after retry-after clamped to 10 s; a second busy fails the turn', async () => {
    const { env, service } = setup();
    env.script = [new BrainError('busy', 'busy now', null, 30), new BrainError('busy', 'still busy', null, 30)];
    await service.send(P, 'make a poster', []);
    await settle();
    expect(env.calls).toHaveLength(1);
    await settle(9999);
    expect(env.calls).toHaveLength(1);
    await settle(1);
    expect(env.calls).toHaveLength(2);
    expect(assistant(env).at(-1)!.content).toBe("The AI model didn't answer (still busy). Try again in a moment.");
  });

  test.each([
    ['daily_limit', 'fal', ['included', 'key', 'key'], null],
    ['unavailable', 'replicate', ['included', 'key', 'key'], null],
    ['daily_limit', null, ['included'], "You've used today's included agent requests. Connect a fal or Replicate key to keep going now."],
    [
      'unavailable',
      null,
      ['included'],
      'The included agent is paused right now. Connect a fal or Replicate key to keep working, or try again in a little while.',
    ],
  ] as const)('a refusal %s with fall-back key %s', async (code, provider, tiers, connect) => {
    const { env, service } = setup();
    env.brainState = { ...INCLUDED, provider };
    env.script = [new BrainError(code, 'no', '2025-03-02T00:00:00Z'), answer('Looking.', { type: 'nothing_here' }), answer('Done.', { type: 'reply' })];
    await service.send(P, 'make a poster', []);
    await settle();
    expect(env.calls.map((call) => call.tier)).toEqual(tiers);
    const last = assistant(env).at(-1)!;
    if (connect) {
      expect(last.content).toBe(connect);
      expect(readMeta(last).resets_at).toBe(code === 'daily_limit' ? '2025-03-02T00:00:00Z' : null);
      expect(env.events.at(-1)).toMatchObject({ status: 'no_brain' });
    } else {
      expect(last.content).toBe('Done.');
      expect(readMeta(last).brain).toEqual({ tier: 'key', provider: 'fal', label: 'Gemini 2.5 Flash' });
    }
  });

  test('a key-tier failure names the provider of the key', async () => {
    const { env, service } = setup();
    env.brainState = { tier: 'key', provider: 'fal', label: 'Gemini 2.5 Flash', reason: 'offline', remaining: null, resets_at: null };
    env.script = [new Error('401 unauthorised')];
    await service.send(P, 'make a poster', []);
    await settle();
    expect(assistant(env).at(-1)!.content).toBe(
      "I couldn't reach Gemini 2.5 Flash on your fal account (401 unauthorised). Check the key under Providers, or try again.",
    );
  });

  test('a failure while the program is gone adds nothing to the chat: its page says so once', async () => {
    const { env, service } = setup();
    env.script = [
      async () => {
        // The brain's request reaches no program: the link is marked lost as it fails.
        await reachHost(() => Promise.reject(new TypeError('Failed to fetch'))).catch(() => undefined);
        throw new BrainError('other', HOST_GONE_TEXT);
      },
    ];
    try {
      await service.send(P, 'make a poster', []);
      await settle();
      expect(hostLost()).toBe(true);
      expect(assistant(env)).toEqual([]);
    } finally {
      await reachHost(() => Promise.resolve(new Response(null)));
    }
    expect(hostLost()).toBe(false);
  });

  test('a brain call is cut off at the time left before the deadline, not after 60 s', async () => {
    // A tool that takes all but 20 s of the 15-minute limit.
    const { env, service } = setup({ search: () => new Promise((resolve) => setTimeout(() => resolve({ end: false }), 880_000)) });
    env.script = [answer('Looking.', { type: 'search_models', capability: 'text-to-image', query: 'x' }), () => new Promise<string>(() => undefined)];
    await service.send(P, 'make a poster', []);
    await settle(880_000);
    expect(env.calls).toHaveLength(2);
    await settle(19_999);
    expect(assistant(env)).toEqual([]);
    await settle(1);
    expect(assistant(env).at(-1)!.content).toBe('The AI model took too long to answer. Try again in a moment.');
  });

  test('stopping during a brain call ends the turn at once with "Stopped."', async () => {
    const { env, service } = setup();
    env.script = [() => new Promise<string>(() => undefined)];
    const { turn_id } = await service.send(P, 'make a poster', []);
    await settle();
    service.stop(turn_id);
    await settle();
    expect(assistant(env).map((m) => [readMeta(m).kind, m.content])).toEqual([['notice', 'Stopped.']]);
    expect(env.events.at(-1)).toMatchObject({ kind: 'done', status: 'stopped' });
    expect(service.busy()).toBe(false);
  });
});

describe('the inbox', () => {
  test('a message sent during a slow answer joins the running turn and shows as added', async () => {
    const { env, service } = setup();
    let release!: (text: string) => void;
    env.script = [() => new Promise<string>((resolve) => (release = resolve)), answer('All done.', { type: 'reply' })];
    const first = await service.send(P, 'make a poster', []);
    await settle();
    const photo = node({ title: 'cat photo' });
    env.nodes.push(photo);
    const second = await service.send(P, 'make it blue', [photo.id, photo.id, 'gone']);
    expect(second.turn_id).toBe(first.turn_id);
    expect(second.user_message?.content).toBe('make it blue');
    release(answer('Hm.', { type: 'wonder' }));
    await settle();
    expect(env.calls[1]!.prompt).toContain(
      `The person added: "make it blue"\n   They attached: A1 = image "cat photo"\n   Take this into account from here on.`,
    );
    expect(env.calls[1]!.prompt).toContain('- A1 = image "cat photo" (attached)');
    expect(env.messages.filter((m) => m.role === 'user')).toHaveLength(2);
  });

  test('a done reply while a message waits goes on to the next round', async () => {
    const { env, service } = setup();
    let release!: (text: string) => void;
    env.script = [() => new Promise<string>((resolve) => (release = resolve)), answer('And blue.', { type: 'reply' })];
    const { turn_id } = await service.send(P, 'make a poster', []);
    await settle();
    await service.send(P, 'also blue please', []);
    release(answer('Here it is.', { type: 'reply' }));
    await settle();
    expect(env.calls).toHaveLength(2);
    expect(assistant(env).map((m) => m.content)).toEqual(['Here it is.', 'And blue.']);
    expect(env.kinds(turn_id).filter((k) => k === 'done')).toHaveLength(1);
  });

  test('messages the turn never read become one new turn, each saved once', async () => {
    // The turn ends through a tool that ends it without a done status, so the queue is left unread.
    const { env, service } = setup({
      ask: async (turn) => {
        turn.announce('ask', await turn.save('ask', 'Which?', null));
        return { end: true, status: 'awaiting_input' };
      },
    });
    let release!: (text: string) => void;
    env.script = [() => new Promise<string>((resolve) => (release = resolve)), answer('Got all three.', { type: 'reply' })];
    const { turn_id } = await service.send(P, 'first', []);
    await settle();
    const a = node({ title: 'a' });
    const b = node({ title: 'b' });
    env.nodes.push(a, b);
    await service.send(P, 'one', [a.id]);
    await service.send(P, 'two', [b.id, a.id]);
    await service.send(P, 'three', []);
    release(answer('Which one?', { type: 'ask_user', question: 'Which?', kind: 'text' }));
    await settle();
    expect(env.events.find((e) => e.turn_id === turn_id && e.kind === 'done')).toMatchObject({ status: 'awaiting_input' });
    expect(env.calls).toHaveLength(2);
    expect(env.calls[1]!.prompt).toContain("User's new message: one\ntwo\nthree");
    expect(env.calls[1]!.prompt).toContain('- A1 = image "a" (attached)\n- A2 = image "b" (attached)');
    expect(env.messages.filter((m) => m.role === 'user').map((m) => m.content)).toEqual(['first', 'one', 'two', 'three']);
  });
});

describe('circling and jobs', () => {
  test('the third same say in fixing rounds refuses the fix once, then the next fix becomes the stuck reply', async () => {
    let redos = 0;
    const { env, service } = setup({
      redo: async () => {
        redos++;
        return { end: false };
      },
    });
    const redo = (n: number) => answer('  Let me   FIX it ', { type: 'redo_step', step: 1, prompt: `p${n}` });
    env.script = [redo(1), redo(2), redo(3), redo(4)];
    await service.send(P, 'make a poster', []);
    await settle();
    expect(redos).toBe(2);
    expect(env.calls[3]!.prompt).toContain('tried yet another fix\n   Result: Not done: you have changed or redone steps enough times');
    const last = assistant(env).at(-1)!;
    expect(last.content).toBe(
      "I couldn't get this right after several tries, so I've stopped here instead of spending more of your time or credits. Tell me how you'd like to go on: another model, a different file, or keeping what there is.",
    );
    expect(env.events.at(-1)).toMatchObject({ status: 'done' });
  });

  test('a job turn that runs out of rounds saves the job capped text and leaves the job paused', async () => {
    const { env, service } = setup();
    const plan = {
      summary: 'Cats',
      planner: 'agent',
      notes: [],
      inputs: [],
      steps: [
        { id: 's1', title: 'One', capability: 'text-to-image', capability_label: '', output_kind: 'image', search: '', prompt: '', inputs: [], candidates: [] },
      ],
    };
    env.messages.push({
      id: 'pm',
      project_id: P,
      role: 'assistant',
      content: 'Plan',
      plan_json: JSON.stringify(plan),
      created_at: '2025-01-01T00:00:00.000000+00:00',
      meta_json: JSON.stringify({ kind: 'plan', turn_id: 't0' }),
    });
    env.script = Array.from({ length: 24 }, (_, i) => answer(`r${i}`, { type: `odd_${i}` }));
    const { turn_id } = await service.runPlan(P, 'pm');
    await settle();
    expect(env.calls).toHaveLength(24);
    expect(assistant(env).at(-1)!.content).toBe(
      "I've gone as far as I can in one go. Resume the job and I'll carry on, or tell me how you'd like to continue.",
    );
    expect(readMeta(env.messages.find((m) => m.id === 'pm')!).job?.status).toBe('paused');
    expect(env.kinds(turn_id).at(-1)).toBe('done');
  });

  test.each([
    ['ok, continue please', [], true],
    ['ok, continue please', ['photo'], false],
    ['make a new one', [], false],
  ])('%j with %j attached resumes a paused job: %s', async (text, files, resumes) => {
    const { env, service } = setup();
    const plan = {
      summary: 'Cats',
      planner: 'agent',
      notes: [],
      inputs: [],
      steps: [
        { id: 's1', title: 'One', capability: 'text-to-image', capability_label: '', output_kind: 'image', search: '', prompt: '', inputs: [], candidates: [] },
      ],
    };
    env.messages.push({
      id: 'pm',
      project_id: P,
      role: 'assistant',
      content: 'Plan',
      plan_json: JSON.stringify(plan),
      created_at: '2025-01-01T00:00:00.000000+00:00',
      meta_json: JSON.stringify({ kind: 'plan', turn_id: 't0', job: { status: 'paused', estimate_usd: 0, budget_usd: 1, spent_usd: 0 } }),
    });
    const ids = files.map((title) => {
      const made = node({ title });
      env.nodes.push(made);
      return made.id;
    });
    env.script = [answer('Done.', { type: 'reply' })];
    await service.send(P, text, ids);
    await settle();
    expect(env.calls[0]!.prompt).toContain(resumes ? 'Job: running' : 'Job: paused');
    expect(readMeta(env.messages.find((m) => m.id === 'pm')!).job?.status).toBe('paused');
    // A resumed job turn runs with the job running and is paused again when it ends; an ordinary message leaves the job as it was.
    const jobEvents = env.events.filter((e) => e.kind === 'job');
    expect(jobEvents.length > 0).toBe(resumes);
  });
});
