import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { setHostLost } from '../bridge/hostLink';
import { clearTrackedEvents, trackedEvents } from '../feedback/analytics';
import { createAppEvents, type AppEvents } from '../core/events';
import type { Message, Node } from '../core/records';
import { bubbles, deferred, fakeApi, message, mount as mountWorkspace, project, settle, title, type FakeApi } from './fakeWorkspace';
import type { TurnStart } from './workspaceApi';

let events: AppEvents;

beforeEach(() => {
  events = createAppEvents();
  localStorage.clear();
  clearTrackedEvents();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const inputNode = (id: string, kind: string | null, status = 'done'): Node =>
  ({ id, project_id: 'a', title: `${id}.file`, status, output_path: `/store/${id}`, output_kind: kind }) as unknown as Node;

/** The fake facade with the turn, answer and file operations the actions call. */
function api(messages: Message[] = [], head: string | null = null, nodes: Node[] = []) {
  const base = fakeApi([project('a', 'A', head), project('b', 'B')], { a: messages });
  let made = 0;
  return Object.assign(base, {
    listNodes: vi.fn(async (id: string) => (id === 'a' ? nodes : [])),
    agentApprove: vi.fn(async (): Promise<TurnStart | null> => null),
    agentAnswer: vi.fn(async (): Promise<TurnStart> => ({ turn_id: 't2', user_message: null })),
    agentRunPlan: vi.fn(async (): Promise<TurnStart> => ({ turn_id: 't3', user_message: null })),
    setLocalToolsAllowed: vi.fn(async () => undefined),
    pickFiles: vi.fn(async (): Promise<string[]> => []),
    addInputNode: vi.fn(async (_project: string, path: string) => {
      made += 1;
      const kind = /\.(png|jpg)$/u.test(path) || path.startsWith('webfile:') ? 'image' : 'audio';
      return { ...inputNode(`in${made}`, kind), title: path.split('/').pop() ?? path };
    }),
  });
}

async function open(fake: FakeApi) {
  mountWorkspace(fake, events);
  await waitFor(() => expect(title()).toBe('A'));
  await settle();
}

const liveLabel = () => document.querySelector('.live-label')?.textContent ?? null;
const send = (text: string) => {
  fireEvent.change(screen.getByRole('textbox'), { target: { value: text } });
  fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter' });
};
const emit = (detail: Record<string, unknown>) => act(() => events.emit('agent://event', { project_id: 'a', turn_id: 't1', ...detail } as never));

describe('the running turn', () => {
  test('optimistic, bound, labelled by events, one step per result, cleared by done', async () => {
    const fake = api();
    const answer = deferred<TurnStart>();
    fake.agentSend.mockReturnValue(answer.promise);
    await open(fake);
    send('a poster');
    expect(liveLabel()).toBe('Thinking');
    expect(bubbles()).toEqual(['a poster']);
    emit({ kind: 'tool', tool: 'search_models', label: 'Searching models' });
    expect(liveLabel()).toBe('Searching models');
    emit({ kind: 'tool_result', tool: 'search_models', label: 'Searching models', summary: '3 found' });
    emit({ kind: 'thinking' });
    expect(liveLabel()).toBe('Searching models');
    expect(document.querySelectorAll('.live-steps li')).toHaveLength(1);
    await act(async () => answer.resolve({ turn_id: 't1', user_message: null }));
    emit({ kind: 'done', status: 'done' });
    expect(document.querySelector('.live')).toBeNull();
    expect(trackedEvents().map((event) => [event.name, event.params])).toEqual([
      ['prompt_sent', { attachments: 0 }],
      ['turn_finished', { status: 'done' }],
    ]);
  });

  test('Stop before the turn id is known is sent as soon as the id arrives, once', async () => {
    const fake = api();
    const answer = deferred<TurnStart>();
    fake.agentSend.mockReturnValue(answer.promise);
    await open(fake);
    send('a poster');
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(liveLabel()).toBe('Stopping');
    expect(fake.agentStop).not.toHaveBeenCalled();
    await act(async () => answer.resolve({ turn_id: 't9', user_message: null }));
    expect(fake.agentStop.mock.calls).toEqual([['t9']]);
  });

  test('a done event of another project clears the live status and reloads the list, not the open project', async () => {
    const fake = api();
    await open(fake);
    emit({ project_id: 'b', kind: 'thinking', label: 'Working' });
    const loads = fake.listMessages.mock.calls.length;
    const lists = fake.listProjects.mock.calls.length;
    emit({ project_id: 'b', kind: 'done', status: 'done' });
    await settle();
    expect(document.querySelector('.live')).toBeNull();
    expect(fake.listProjects.mock.calls.length).toBe(lists + 1);
    expect(fake.listMessages.mock.calls.length).toBe(loads);
  });

  test('a finished turn of the open project reads the project list again, not the project: its records came with the events', async () => {
    const fake = api();
    await open(fake);
    const reads = [fake.listMessages.mock.calls.length, fake.listNodes.mock.calls.length];
    const lists = fake.listProjects.mock.calls.length;
    emit({ kind: 'thinking', label: 'Working' });
    act(() => events.emit('node-updated', { ...inputNode('made', 'image'), title: 'Poster' }));
    emit({ kind: 'message', message: message('a', 'assistant', 'Here is your poster.', { kind: 'reply' }) });
    emit({ kind: 'done', status: 'done' });
    await settle();
    expect(fake.listProjects.mock.calls.length).toBe(lists + 1);
    expect([fake.listMessages.mock.calls.length, fake.listNodes.mock.calls.length]).toEqual(reads);
    expect(screen.getAllByText('Here is your poster.').length).toBeGreaterThan(0);
    expect([...document.querySelectorAll('.timeline .tnode-title .ellipsis')].map((row) => row.textContent)).toEqual(['Poster']);
  });

  test('messages of other projects are ignored; nodes and statuses follow their events', async () => {
    const fake = api();
    await open(fake);
    emit({ project_id: 'b', kind: 'message', message: message('b', 'assistant', 'elsewhere', { kind: 'reply' }) });
    const own = message('a', 'assistant', '<img src=x onerror=alert(1)> here', { kind: 'reply' });
    emit({ kind: 'message', message: own });
    emit({ kind: 'message', message: { ...own, content: 'replaced in place' } });
    expect(screen.queryByText('elsewhere')).toBeNull();
    expect(document.querySelectorAll('.msg.assistant')).toHaveLength(1);
    expect(screen.getByText('replaced in place')).toBeTruthy();
    act(() => events.emit('node-updated', { ...inputNode('n1', 'image'), project_id: 'b' }));
    act(() => events.emit('node-updated', inputNode('n2', 'image')));
    act(() => events.emit('run-status', { node_id: 'n2', status: '40%' }));
    expect(document.querySelector('img[src*="onerror"]')).toBeNull();
  });

  test('the reply log reads out the replies that arrive, once each, never the history the project opened with', async () => {
    const fake = api([message('a', 'user', 'a poster'), message('a', 'assistant', 'An old answer', { kind: 'reply' })]);
    await open(fake);
    const logged = () => [...screen.getByRole('log', { name: 'Agent replies' }).querySelectorAll('p')].map((line) => line.textContent);
    expect(logged()).toEqual([]);
    const reply = message('a', 'assistant', 'A new answer', { kind: 'reply' });
    emit({ kind: 'message', message: reply });
    emit({ kind: 'message', message: { ...reply, content: 'A new answer, edited' } });
    expect(logged()).toEqual(['A new answer']);
  });

  test('while the program is gone, what a cut-off turn reports changes nothing shown: not its steps, its end, its messages or its nodes', async () => {
    const fake = api();
    const answer = deferred<TurnStart>();
    fake.agentSend.mockReturnValue(answer.promise);
    await open(fake);
    send('a poster');
    await act(async () => answer.resolve({ turn_id: 't1', user_message: null }));
    emit({ kind: 'tool', tool: 'run_step', label: 'Running step 1 · FLUX dev' });
    const shown = () => [liveLabel(), document.querySelectorAll('.live-steps li').length, bubbles(), document.querySelectorAll('.msg.assistant').length];
    const before = shown();
    const lists = fake.listProjects.mock.calls.length;
    setHostLost(true);
    try {
      emit({ kind: 'tool_result', tool: 'run_step', label: 'Running step 1 · FLUX dev', summary: 'Failed: Talvo has stopped.', ok: false });
      emit({ kind: 'thinking', label: 'Thinking' });
      emit({ kind: 'message', message: message('a', 'assistant', 'The run failed.', { kind: 'error' }) });
      act(() => events.emit('node-updated', { ...inputNode('made', 'image', 'failed'), title: 'Poster' }));
      act(() => events.emit('run-status', { node_id: 'made', status: 'failed' }));
      emit({ kind: 'done', status: 'failed' });
      await settle();
      expect(shown()).toEqual(before);
      expect(document.querySelector('.timeline .tnode')).toBeNull();
      expect(screen.getByRole('button', { name: 'Stop' })).toBeTruthy();
      expect(fake.listProjects.mock.calls.length).toBe(lists);
      expect(trackedEvents().map((event) => event.name)).toEqual(['prompt_sent']);
    } finally {
      setHostLost(false);
    }
    // Once it is back the page follows the agent again.
    emit({ kind: 'done', status: 'done' });
    expect(document.querySelector('.live')).toBeNull();
  });
});

describe('sending', () => {
  test.each([
    ['a done head node continues the request', 'done', ['head']],
    ['a failed head node is not sent', 'failed', []],
    ['a running head node is not sent', 'running', []],
  ])('%s', async (_name, status, ids) => {
    const fake = api([], 'head', [inputNode('head', 'image', status)]);
    await open(fake);
    send('make it warmer');
    await waitFor(() => expect(fake.agentSend).toHaveBeenCalledWith('a', 'make it warmer', ids));
  });

  test('while the agent works on the open project a message joins the job: no new turn, no head', async () => {
    const fake = api([], 'head', [inputNode('head', 'image')]);
    await open(fake);
    emit({ kind: 'thinking', label: 'Planning' });
    send('also a square one');
    await waitFor(() => expect(fake.agentSend).toHaveBeenCalledWith('a', 'also a square one', []));
    expect(liveLabel()).toBe('Planning');
    expect(screen.getByText('Added to the job')).toBeTruthy();
  });

  test('a failed send rolls back its message and gives the draft back', async () => {
    const fake = api();
    fake.agentSend.mockRejectedValue(new Error('Error: agent offline'));
    await open(fake);
    send('  hello  ');
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('agent offline'));
    expect(bubbles()).toEqual([]);
    expect(document.querySelector('.live')).toBeNull();
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('hello');
  });

  test('two messages shown in the same millisecond keep apart when one is replaced', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: 1_700_000_000_000 });
    const fake = api();
    const first = deferred<TurnStart>();
    const second = deferred<TurnStart>();
    fake.agentSend.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    await open(fake);
    send('one');
    emit({ kind: 'thinking', label: 'Planning' });
    send('two');
    expect(bubbles()).toEqual(['one', 'two']);
    await act(async () => second.resolve({ turn_id: 't1', user_message: message('a', 'user', 'two') }));
    expect(bubbles()).toEqual(['one', 'two']);
    expect(document.querySelectorAll('.queued-note')).toHaveLength(1);
  });
});

describe('approvals and questions', () => {
  const approvalMeta = (status = 'pending') => ({
    kind: 'approval',
    approval: {
      plan_message_id: 'plan1',
      step_index: 0,
      step_id: 's1',
      step_title: 'Poster',
      capability: 'image',
      card: { provider: 'fal', model_id: 'fal-ai/flux/dev', display_name: 'FLUX dev' },
      prompt: '',
      input_node_ids: [],
      estimate_usd: 0.04,
      reason: 'Runs on your credits.',
      status,
    },
  });

  test('declining shows Skipped at once, makes no running turn and loads the project again', async () => {
    const fake = api([message('a', 'assistant', '', approvalMeta())]);
    await open(fake);
    const loads = fake.listMessages.mock.calls.length;
    fireEvent.click(screen.getByRole('button', { name: 'Not now' }));
    expect(screen.getByText('Skipped')).toBeTruthy();
    expect(document.querySelector('.live')).toBeNull();
    await settle();
    expect(fake.agentApprove).toHaveBeenCalledWith('a', expect.any(String), false);
    expect(fake.listMessages.mock.calls.length).toBe(loads + 1);
  });

  test('approving starts "Starting the run" and binds the answered turn', async () => {
    const fake = api([message('a', 'assistant', '', approvalMeta())]);
    fake.agentApprove.mockResolvedValue({ turn_id: 't5', user_message: null });
    await open(fake);
    fireEvent.click(screen.getByRole('button', { name: 'Approve & run · ~$0.04' }));
    expect(liveLabel()).toBe('Starting the run');
    expect(screen.getByText('Approved · runs on your own credits')).toBeTruthy();
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(fake.agentStop).toHaveBeenCalledWith('t5');
  });

  test('a text answer is stored at once and sent unchanged', async () => {
    const ask = { id: 'q', kind: 'text', question: 'What mood?', status: 'pending' };
    const fake = api([message('a', 'assistant', 'What mood?', { kind: 'ask', ask })]);
    await open(fake);
    const field = screen.getByRole('textbox', { name: 'What mood?' });
    fireEvent.change(field, { target: { value: 'calm' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(document.querySelector('.ask.answered .ask-a')?.textContent).toBe('calm');
    expect(liveLabel()).toBe('Thinking');
    await settle();
    expect(fake.agentAnswer).toHaveBeenCalledWith('a', expect.any(String), 'calm', []);
  });

  test('an option picked by keys answers, and the focus goes on to the composer', async () => {
    const ask = {
      id: 'q',
      kind: 'choice',
      question: 'Which size?',
      status: 'pending',
      options: [
        { label: 'Square', value: 'square' },
        { label: 'Wide', value: 'wide' },
      ],
    };
    const fake = api([message('a', 'assistant', 'Which size?', { kind: 'ask', ask })]);
    await open(fake);
    const option = screen.getByRole('button', { name: 'Wide' });
    act(() => option.focus());
    fireEvent.click(option);
    expect(document.querySelector('.ask.answered .ask-a')?.textContent).toBe('Wide');
    await waitFor(() => expect(document.activeElement?.id).toBe('composer-input'));
    await settle();
    expect(fake.agentAnswer).toHaveBeenCalledWith('a', expect.any(String), 'wide', []);
  });

  test('choosing files for a one-file question keeps only the first usable path', async () => {
    const ask = { id: 'q', kind: 'files', question: 'Which photo?', status: 'pending', accept: ['image'], multiple: false };
    const fake = api([message('a', 'assistant', 'Which photo?', { kind: 'ask', ask })]);
    fake.pickFiles.mockResolvedValue(['/home/notes.txt', '/home/one.png', '/home/two.png']);
    await open(fake);
    fireEvent.click(screen.getByRole('button', { name: 'Choose a file' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send this file' })).toBeTruthy());
    expect(fake.addInputNode.mock.calls).toEqual([['a', '/home/one.png']]);
    fireEvent.click(screen.getByRole('button', { name: 'Send this file' }));
    await settle();
    expect(fake.agentAnswer).toHaveBeenCalledWith('a', expect.any(String), '', ['in1']);
  });
});

describe('attaching and dropping', () => {
  const drop = (files: File[]) => {
    const main = document.querySelector('main') as HTMLElement;
    const dataTransfer = { types: ['Files'], files, dropEffect: 'none' };
    fireEvent.dragEnter(main, { dataTransfer });
    fireEvent.drop(main, { dataTransfer });
  };

  test('the open dialog attaches each file in turn while the attach button spins', async () => {
    const fake = api();
    const slow = deferred<Node>();
    fake.pickFiles.mockResolvedValue(['/p/a.png', '/p/b.png']);
    fake.addInputNode.mockReturnValueOnce(slow.promise);
    await open(fake);
    fireEvent.click(screen.getByRole('button', { name: 'Attach files' }));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Attach files' }).getAttribute('aria-busy')).toBe('true'));
    expect(fake.addInputNode.mock.calls).toEqual([['a', '/p/a.png']]);
    await act(async () => slow.resolve(inputNode('first', 'image')));
    await settle();
    expect(fake.addInputNode.mock.calls.map((call) => call[1])).toEqual(['/p/a.png', '/p/b.png']);
    expect(screen.getByRole('button', { name: 'Attach files' }).getAttribute('aria-busy')).toBe('false');
    expect(trackedEvents().find((event) => event.name === 'files_attached')?.params).toEqual({ count: 2 });
  });

  test.each([
    [
      'a picture and notes.txt add one input node',
      [new File(['x'], 'photo.png'), new File(['x'], 'notes.txt')],
      1,
      'Talvo works from images, video, audio and 3D files, so notes.txt was left out.',
    ],
    ['only notes.txt attaches nothing', [new File(['x'], 'notes.txt')], 0, 'Talvo works from images, video, audio and 3D files, so notes.txt was left out.'],
    ['a picture alone leaves no error', [new File(['x'], 'photo.png')], 1, null],
  ])('dropping %s', async (_name, files, added, text) => {
    const fake = api();
    await open(fake);
    drop(files);
    await settle();
    expect(fake.addInputNode).toHaveBeenCalledTimes(added);
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(text);
  });

  test('a files question takes the dropped picture and names the song it left out', async () => {
    const ask = { id: 'q', kind: 'files', question: 'Which photo?', status: 'pending', accept: ['image'], multiple: true };
    const fake = api([message('a', 'assistant', 'Which photo?', { kind: 'ask', ask })]);
    await open(fake);
    drop([new File(['x'], 'photo.png'), new File(['x'], 'song.mp3')]);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Send this file' })).toBeTruthy());
    expect(screen.getByRole('alert').textContent).toBe('That question needs image files, so song.mp3 was left out.');
  });

  test('a file dropped outside the middle column never navigates the page', async () => {
    await open(api());
    const dropped = new Event('drop', { cancelable: true }) as Event & { dataTransfer: unknown };
    dropped.dataTransfer = { types: ['Files'], files: [] };
    window.dispatchEvent(dropped);
    expect(dropped.defaultPrevented).toBe(true);
  });
});
