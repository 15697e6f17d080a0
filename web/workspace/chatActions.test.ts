import { describe, expect, test, vi } from 'vitest';
import type { Message, Node } from '../core/records';
import { readMeta } from './agentRecords';
import { chatActionsWith, openJobMessageId, type ChatActionDeps } from './chatActions';
import type { ComposerHandle } from './composer/DraftComposer';
import { deferred, message } from './fakeWorkspace';
import { upsertById } from './projectLoads';
import type { RunningTurn } from './runningTurn';
import type { TurnStart } from './workspaceApi';

const node = (id: string, status = 'done') => ({ id, project_id: 'a', title: `${id}.png`, status }) as Node;
const running = (fields: Partial<RunningTurn> = {}): RunningTurn => ({
  projectId: 'a',
  turnId: 't0',
  label: 'Planning',
  steps: [],
  stopping: false,
  planId: null,
  ...fields,
});

/** The actions on a small in-memory workspace: one open project "a". */
function chat(start: { messages?: Message[]; turn?: RunningTurn | null; chips?: Node[]; head?: Node | null } = {}) {
  const state = {
    turn: start.turn ?? null,
    messages: start.messages ?? [],
    queued: [] as string[],
    chips: start.chips ?? [],
    draft: '',
    saved: [] as (string | null)[],
    errors: [] as (string | null)[],
  };
  const composer: ComposerHandle = {
    draft: () => state.draft,
    setDraft: (text) => (state.draft = text),
    focus: vi.fn(),
    showSaved: (path) => state.saved.push(path),
  };
  const api = {
    agentSend: vi.fn(async (projectId: string, text: string): Promise<TurnStart> => ({
      turn_id: 't1',
      user_message: { ...message(projectId, 'user', text), id: 'stored' },
    })),
    agentAnswer: vi.fn(async (): Promise<TurnStart> => ({ turn_id: 't2', user_message: null })),
    agentApprove: vi.fn(async (): Promise<TurnStart | null> => null),
    agentUseTemplate: vi.fn(async (): Promise<TurnStart> => ({ turn_id: 't4', user_message: null })),
    agentStop: vi.fn(async () => undefined),
    saveArtifact: vi.fn(async (_id: string, onSaved?: (path: string) => void) => {
      onSaved?.('/home/ada/Cut.mp4');
      return true;
    }),
  };
  const deps: ChatActionDeps = {
    api: api as unknown as ChatActionDeps['api'],
    openNow: () => 'a',
    turn: () => state.turn,
    activeStepId: () => null,
    setTurn: (turn) => (state.turn = turn),
    messagesNow: () => state.messages,
    nodesById: () => new Map(state.chips.map((entry) => [entry.id, entry])),
    question: () => {
      const asked = [...state.messages].reverse().find((entry) => readMeta(entry).ask);
      const ask = asked ? readMeta(asked).ask : null;
      return asked && ask?.status === 'pending' ? { message: asked, ask } : null;
    },
    headNode: () => start.head ?? null,
    chipsNow: () => state.chips,
    clearChips: () => (state.chips = []),
    clearAnswerFiles: vi.fn(),
    composer: () => composer,
    upsertMessage: (entry) => (state.messages = upsertById(state.messages, entry)),
    changeMessages: (_projectId, change) => (state.messages = change(state.messages)),
    changeQueued: (change) => (state.queued = change(state.queued)),
    setError: (text) => state.errors.push(text),
    fail: (failure) => state.errors.push(String(failure)),
    forceScroll: vi.fn(),
    reloadOpen: vi.fn(),
    closeTemplates: vi.fn(),
  };
  return { state, api, deps, actions: chatActionsWith(deps) };
}

const settle = () => new Promise((done) => setTimeout(done, 0));
const contents = (messages: readonly Message[]) => messages.map((entry) => entry.content);

describe('sending', () => {
  test.each([
    ['a done head continues the request', {}, node('head'), ['head']],
    ['a head still running is not sent', {}, node('head', 'running'), []],
    ['chips go instead of the head', { chips: [node('c1'), node('c2')] }, node('head'), ['c1', 'c2']],
  ])('%s', async (_name, start, head, ids) => {
    const { state, api, actions } = chat({ ...start, head });
    state.draft = '  make it warmer ';
    actions.sendDraft(state.draft);
    expect(state.draft).toBe('');
    expect(state.turn?.label).toBe('Thinking');
    expect(api.agentSend).toHaveBeenCalledWith('a', 'make it warmer', ids);
    await settle();
    expect(state.turn?.turnId).toBe('t1');
    expect(state.chips).toEqual([]);
    expect(state.messages.map((entry) => entry.id)).toEqual(['stored']);
  });

  test('into the job of the open project: queued, no new turn, no head', async () => {
    const { state, api, actions } = chat({ turn: running(), head: node('head') });
    actions.sendText('also square');
    expect(api.agentSend).toHaveBeenCalledWith('a', 'also square', []);
    expect(state.turn).toEqual(running());
    await settle();
    expect(state.queued).toEqual(['stored']);
  });

  test.each([
    ['a turn runs in another project', running({ projectId: 'b' }), 'hello'],
    ['the text is blank', null, '   '],
  ])('nothing is sent while %s', (_name, turn, text) => {
    const { state, api, actions } = chat({ turn });
    state.draft = text;
    actions.sendDraft(text);
    expect(api.agentSend).not.toHaveBeenCalled();
    expect(state.draft).toBe(text);
  });

  test('a refused send takes its message back, ends its turn and gives the draft back', async () => {
    const { state, api, actions } = chat();
    api.agentSend.mockRejectedValue('agent offline');
    actions.sendDraft('hello');
    expect(contents(state.messages)).toEqual(['hello']);
    await settle();
    expect(state.messages).toEqual([]);
    expect(state.turn).toBeNull();
    expect(state.draft).toBe('hello');
    expect(state.errors.at(-1)).toBe('agent offline');
  });

  test('with a question open the draft and the chips answer it, shown answered at once', async () => {
    const ask = { id: 'q', kind: 'files', question: 'Which photo?', status: 'pending' };
    const asked = message('a', 'assistant', 'Which photo?', { kind: 'ask', ask, plan_message_id: 'plan1' });
    const { state, api, actions } = chat({ messages: [asked], chips: [node('c1')] });
    actions.sendDraft('');
    expect(api.agentAnswer).not.toHaveBeenCalled();
    actions.sendDraft('this one');
    expect(readMeta(state.messages[0]!).ask).toMatchObject({ status: 'answered', answer: 'this one' });
    expect(state.turn).toMatchObject({ label: 'Thinking', planId: 'plan1' });
    expect(state.chips).toEqual([]);
    expect(api.agentAnswer).toHaveBeenCalledWith('a', asked.id, 'this one', ['c1']);
    expect(api.agentSend).not.toHaveBeenCalled();
  });
});

describe('the turn', () => {
  test('a stop asked for before the turn has its id is sent when the id comes, once', async () => {
    const { state, api, actions } = chat();
    const answer = deferred<TurnStart>();
    api.agentSend.mockReturnValue(answer.promise);
    actions.sendText('a poster');
    actions.stopTurn();
    expect(state.turn?.stopping).toBe(true);
    expect(api.agentStop).not.toHaveBeenCalled();
    answer.resolve({ turn_id: 't9', user_message: null });
    await settle();
    actions.bindTurn('t10');
    expect(api.agentStop.mock.calls).toEqual([['t9']]);
  });

  test.each([
    [true, 'Starting the run', 0],
    [false, null, 1],
  ])('approving %s: live line %j, reads of the project %d', async (approved, label, reads) => {
    const approval = { plan_message_id: 'plan1', step_index: 0, step_id: 's1', card: { provider: 'fal', model_id: 'm' }, status: 'pending' };
    const { state, api, deps, actions } = chat({ messages: [message('a', 'assistant', '', { kind: 'approval', approval })] });
    actions.approve(state.messages[0]!, approved);
    expect(readMeta(state.messages[0]!).approval?.status).toBe(approved ? 'approved' : 'declined');
    expect(state.turn?.label ?? null).toBe(label);
    await settle();
    expect(api.agentApprove).toHaveBeenCalledWith('a', expect.any(String), approved);
    expect(deps.reloadOpen).toHaveBeenCalledTimes(reads);
  });

  test('a template while a turn runs is refused with a reason; the composer takes the focus either way', () => {
    const { state, api, deps, actions } = chat({ turn: running() });
    actions.startTemplate('poster', {}, []);
    expect(state.errors.at(-1)).toBe('Wait for the current job to finish first.');
    expect(api.agentUseTemplate).not.toHaveBeenCalled();
    expect(deps.closeTemplates).toHaveBeenCalled();
    expect(deps.composer()?.focus).toHaveBeenCalled();
  });
});

test.each([
  ['Turn this photo into a short video', 'Turn this photo into a short video', 0],
  ['Compose a 20 second lo-fi intro', '', 1],
])('the example %j fills the draft with %j and sends %d', (text, draft, sends) => {
  const { state, api, actions } = chat();
  actions.onExample(text);
  expect(state.draft).toBe(draft);
  expect(api.agentSend).toHaveBeenCalledTimes(sends);
});

test('saving clears the last saved path, then shows where the file went', async () => {
  const { state, actions } = chat();
  actions.saveResult(node('cut'));
  await settle();
  expect(state.saved).toEqual([null, '/home/ada/Cut.mp4']);
});

test('an answer continues the newest job that is not done', () => {
  const job = (status: string) => message('a', 'assistant', '', { kind: 'plan', job: { status, estimate_usd: 0.1, budget_usd: 1, spent_usd: 0 } });
  const [older, done] = [job('paused'), job('done')];
  expect(openJobMessageId([older, done])).toBe(older.id);
  expect(openJobMessageId([done])).toBeNull();
});
