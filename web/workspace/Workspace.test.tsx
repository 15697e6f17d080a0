import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { publishCreditsStatus, type CreditsStatus } from '../providers/credits';
import { createAppEvents, type AppEvents } from '../core/events';
import type { Message, Node } from '../core/records';
import type { WorkspaceApi } from './workspaceApi';
import { setPageRuns } from '../bridge/pageRuns';
import { fakePageRuns } from '../bridge/testing/fakePageRuns';
import { shareRunsHere, turnKey } from '../core/runsHere';
import { Workspace } from './Workspace';
import { account, bubbles, deferred, fakeApi, message, mount as mountWorkspace, project, settle, title, type FakeApi } from './fakeWorkspace';

let events: AppEvents;

const inputNode = (projectId: string, path: string): Node => ({
  id: `n-${path}`,
  project_id: projectId,
  parent_id: null,
  kind: 'input',
  title: path.slice(path.lastIndexOf('/') + 1),
  provider: null,
  model_id: null,
  model_version: null,
  params_json: '{}',
  input_node_ids: [],
  output_path: null,
  output_url: null,
  output_hash: null,
  output_kind: 'image',
  cost_usd: null,
  duration_ms: null,
  status: 'done',
  error: null,
  created_at: '',
});
const mount = (api: FakeApi) => mountWorkspace(api, events);

beforeEach(() => {
  events = createAppEvents();
  localStorage.clear();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('start', () => {
  test('an empty store gets "First project", opened on its empty state with six examples', async () => {
    const api = fakeApi();
    mount(api);
    await waitFor(() => expect(title()).toBe('First project'));
    expect(api.createProject).toHaveBeenCalledWith('First project');
    expect(document.querySelectorAll('.empty-state .examples .example')).toHaveLength(6);
    // Opening the project is the effect of the render that shows its title: it may run just after.
    await waitFor(() => expect(api.listMessages).toHaveBeenCalledWith('p1'));
    expect(api.agentSettings).toHaveBeenCalledWith('p1');
  });

  test('a development build that mounts the view twice still starts once', async () => {
    localStorage.setItem('talvo:tutorial-due:u1', '1');
    localStorage.setItem('talvo:invite', 'ABC123');
    const api = fakeApi();
    render(
      <StrictMode>
        <Workspace account={account} onAccountChange={() => undefined} onSignOut={() => undefined} api={api as unknown as WorkspaceApi} events={events} />
      </StrictMode>,
    );
    await waitFor(() => expect(title()).toBe('First project'));
    await settle();
    expect(api.createProject).toHaveBeenCalledTimes(1);
    expect(api.claimInvite).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('dialog', { name: 'How Talvo works' })).toBeTruthy();
    expect(screen.getByRole('dialog', { name: 'Invite friends' })).toBeTruthy();
  });

  test('the newest project opens; a failing list shows its text without "Error:"', async () => {
    const api = fakeApi([project('b', 'Newest'), project('a', 'Older')]);
    mount(api);
    await waitFor(() => expect(title()).toBe('Newest'));
    expect(api.createProject).not.toHaveBeenCalled();
    cleanup();
    const failing = fakeApi();
    failing.listProjects.mockRejectedValue(new Error('Error: database is locked'));
    mount(failing);
    await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('database is locked'));
    expect(title()).toBe('Talvo');
  });

  test('a stored invite code is claimed and then removed; a failed claim keeps it', async () => {
    localStorage.setItem('talvo:invite', 'ABC123');
    const api = fakeApi([project('a', 'A')]);
    mount(api);
    await waitFor(() => expect(screen.getByRole('dialog', { name: 'Invite friends' }).textContent).toContain('Invite applied.'));
    expect(api.claimInvite).toHaveBeenCalledWith('ABC123');
    expect(localStorage.getItem('talvo:invite')).toBeNull();
    cleanup();
    localStorage.setItem('talvo:invite', 'ABC123');
    const failing = fakeApi([project('a', 'A')]);
    failing.claimInvite.mockRejectedValue(new Error('offline'));
    mount(failing);
    await waitFor(() => expect(failing.claimInvite).toHaveBeenCalled());
    expect(localStorage.getItem('talvo:invite')).toBe('ABC123');
  });

  test('the tutorial opens by itself once after onboarding marked it due', async () => {
    localStorage.setItem('talvo:tutorial-due:u1', '1');
    mount(fakeApi([project('a', 'A')]));
    expect(screen.getByRole('dialog', { name: 'How Talvo works' })).toBeTruthy();
    cleanup();
    mount(fakeApi([project('a', 'A')]));
    expect(screen.queryByRole('dialog', { name: 'How Talvo works' })).toBeNull();
  });
});

describe('opening projects', () => {
  test('a late answer for the project left behind never paints into the one open now', async () => {
    const slowA = deferred<Message[]>();
    const api = fakeApi([project('a', 'A'), project('b', 'B')], { b: [message('b', 'user', 'in B')] });
    api.listMessages.mockImplementationOnce(() => slowA.promise);
    mount(api);
    await waitFor(() => expect(api.listMessages).toHaveBeenCalledWith('a'));
    fireEvent.click(screen.getByRole('button', { name: 'B' }));
    await waitFor(() => expect(bubbles()).toEqual(['in B']));
    await act(async () => slowA.resolve([message('a', 'user', 'in A')]));
    expect(bubbles()).toEqual(['in B']);
    expect(title()).toBe('B');
  });

  test('of two loads of one project only the newest started applies', async () => {
    const first = deferred<Message[]>();
    const api = fakeApi([project('a', 'A'), project('b', 'B')], { a: [message('a', 'user', 'fresh')] });
    api.listMessages.mockImplementationOnce(() => first.promise);
    mount(api);
    await waitFor(() => expect(api.listMessages).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getByRole('button', { name: 'B' }));
    fireEvent.click(screen.getByRole('button', { name: 'A' }));
    await waitFor(() => expect(bubbles()).toEqual(['fresh']));
    await act(async () => first.resolve([message('a', 'user', 'stale')]));
    expect(bubbles()).toEqual(['fresh']);
  });

  test('agent settings answered for a project left behind are dropped', async () => {
    const slow = deferred<{ auto_run: boolean; budget_usd: number }>();
    const api = fakeApi([project('a', 'A'), project('b', 'B')]);
    api.agentSettings.mockImplementationOnce(() => slow.promise);
    mount(api);
    await waitFor(() => expect(api.agentSettings).toHaveBeenCalledWith('a'));
    fireEvent.click(screen.getByRole('button', { name: 'B' }));
    await waitFor(() => expect(api.agentSettings).toHaveBeenCalledWith('b'));
    await act(async () => slow.resolve({ auto_run: true, budget_usd: 9 }));
    expect(document.querySelector('.autorun-long')?.textContent).toBe('Plans wait for your click');
  });
});

describe('projects', () => {
  test('New project with three projects makes "Project 4", opens it and focuses the rename field', async () => {
    const api = fakeApi([project('c', 'C'), project('b', 'B'), project('a', 'A')]);
    mount(api);
    await waitFor(() => expect(title()).toBe('C'));
    fireEvent.click(screen.getByRole('button', { name: 'New project' }));
    const field = (await screen.findByLabelText('Project name')) as HTMLInputElement;
    expect(api.createProject).toHaveBeenCalledWith('Project 4');
    expect(field.value).toBe('Project 4');
    expect(document.activeElement).toBe(field);
  });

  test.each([
    ['   ', 'Enter'],
    ['Spring ad', 'Enter'],
    ['Other', 'Escape'],
  ])('renaming to %j with %s calls nothing', async (text, key) => {
    const api = fakeApi([project('a', 'Spring ad')]);
    mount(api);
    await waitFor(() => expect(title()).toBe('Spring ad'));
    fireEvent.click(screen.getByTitle('Rename project'));
    const field = screen.getByLabelText('Project name');
    fireEvent.change(field, { target: { value: text } });
    fireEvent.keyDown(field, { key });
    expect(title()).toBe('Spring ad');
    expect(api.renameProject).not.toHaveBeenCalled();
  });

  test('a new name is trimmed, stored and shown; leaving the field commits too', async () => {
    const api = fakeApi([project('a', 'Spring ad')]);
    mount(api);
    await waitFor(() => expect(title()).toBe('Spring ad'));
    fireEvent.click(screen.getByTitle('Rename project'));
    fireEvent.change(screen.getByLabelText('Project name'), { target: { value: '  Summer ad ' } });
    fireEvent.blur(screen.getByLabelText('Project name'));
    await waitFor(() => expect(title()).toBe('Summer ad'));
    expect(api.renameProject).toHaveBeenCalledWith('a', 'Summer ad');
  });
});

describe('the focus after naming a project by keys', () => {
  const composerFocused = () => document.activeElement?.id === 'composer-input';
  const rowFocused = (name: string) => document.activeElement?.matches('.project-row[aria-current="true"]') && document.activeElement.textContent === name;

  test.each(['Enter', 'Escape'])('a new project named with %s hands it to its composer', async (key) => {
    const api = fakeApi([project('a', 'A')]);
    mount(api);
    await waitFor(() => expect(title()).toBe('A'));
    fireEvent.click(screen.getByRole('button', { name: 'New project' }));
    const field = await screen.findByLabelText('Project name');
    fireEvent.change(field, { target: { value: 'Posters' } });
    fireEvent.keyDown(field, { key });
    await waitFor(() => expect(composerFocused()).toBe(true));
    expect(screen.queryByLabelText('Project name')).toBeNull();
  });

  test.each([
    ['Summer ad', 'Enter', 'Summer ad'],
    ['Spring ad', 'Enter', 'Spring ad'],
    ['Other', 'Escape', 'Spring ad'],
  ])('renamed to %j with %s, the project row has it, showing %j', async (text, key, shown) => {
    const api = fakeApi([project('a', 'Spring ad'), project('b', 'B')]);
    mount(api);
    await waitFor(() => expect(title()).toBe('Spring ad'));
    fireEvent.click(screen.getByTitle('Rename project'));
    const field = screen.getByLabelText('Project name');
    fireEvent.change(field, { target: { value: text } });
    fireEvent.keyDown(field, { key });
    await waitFor(() => expect(rowFocused(shown)).toBe(true));
  });

  test('a name left by a move elsewhere leaves the focus where it went', async () => {
    const api = fakeApi([project('a', 'Spring ad')]);
    mount(api);
    await waitFor(() => expect(title()).toBe('Spring ad'));
    fireEvent.click(screen.getByTitle('Rename project'));
    const field = screen.getByLabelText('Project name');
    fireEvent.change(field, { target: { value: 'Summer ad' } });
    const elsewhere = screen.getByRole('button', { name: 'New project' });
    act(() => elsewhere.focus());
    fireEvent.blur(field);
    await waitFor(() => expect(title()).toBe('Summer ad'));
    await settle();
    expect(document.activeElement).toBe(elsewhere);
  });
});

describe('messages', () => {
  const plan = {
    summary: 'Make a cat poster',
    steps: [{ id: 's1', title: 'Draw', capability: 'text-to-image', prompt: 'cat', inputs: [], candidates: [] }],
    inputs: [],
    notes: [],
  };

  test('reply text, plan without a repeated summary, notice lines, hidden answers and the turn foot', async () => {
    const ask = { id: 'q', kind: 'choice', question: 'Which size?', status: 'answered', answer: 'sq', options: [{ label: 'Square', value: 'sq' }] };
    const api = fakeApi([project('a', 'A')], {
      a: [
        message('a', 'user', 'Make a cat'),
        message('a', 'assistant', 'Here is **the** plan:\n- one\n- two', { kind: 'reply', brain: { tier: 'included', provider: null, label: 'Talvo Agent' } }),
        message('a', 'assistant', 'Make a cat poster', { kind: 'plan', trace: [{ tool: 'propose_plan', label: 'Plan', summary: '', ok: true }] }, plan),
        message('a', 'assistant', 'Which size?', { kind: 'ask', ask }),
        message('a', 'user', 'Square'),
        message('a', 'user', 'Also a dog'),
        message('a', 'assistant', 'Stopped.', { kind: 'notice' }),
      ],
    });
    mount(api);
    await waitFor(() => expect(document.querySelectorAll('.msg')).toHaveLength(6));
    expect(bubbles()).toEqual(['Make a cat', 'Also a dog']);
    const texts = [...document.querySelectorAll('.agent-text')].map((t) => t.innerHTML);
    expect(texts).toEqual(['<p>Here is <strong>the</strong> plan:</p><ul><li>one</li><li>two</li></ul>']);
    expect(document.querySelector('.plan .plan-summary')?.textContent).toBe('Make a cat poster');
    expect(document.querySelector('.notice-line')?.textContent).toBe('Stopped.');
    expect([...document.querySelectorAll('.turn-foot')].map((f) => f.textContent)).toEqual(['Talvo Agent', 'Planned']);
  });

  test('the feedback bar leaves the last message while a turn runs and comes back when it ends', async () => {
    const api = fakeApi([project('a', 'A')], { a: [message('a', 'user', 'hi'), message('a', 'assistant', 'Hello', { kind: 'reply' })] });
    mount(api);
    await waitFor(() => expect(document.querySelectorAll('.feedback')).toHaveLength(1));
    act(() => events.emit('agent://event', { project_id: 'a', turn_id: 't9', kind: 'thinking', label: 'Thinking' }));
    expect(document.querySelectorAll('.feedback')).toHaveLength(0);
    expect(document.querySelector('.live-label')?.textContent).toBe('Thinking');
    act(() => events.emit('agent://event', { project_id: 'a', turn_id: 't9', kind: 'done', status: 'done' }));
    await waitFor(() => expect(document.querySelectorAll('.feedback')).toHaveLength(1));
    expect(document.querySelector('.live')).toBeNull();
  });

  test('a turn in project A keeps B busy without a live status, and shows again in A', async () => {
    const api = fakeApi([project('a', 'A'), project('b', 'B')]);
    mount(api);
    await waitFor(() => expect(title()).toBe('A'));
    await settle();
    act(() => events.emit('agent://event', { project_id: 'a', turn_id: 't1', kind: 'tool', tool: 'search_models', label: 'Searching models' }));
    expect(document.querySelector('.live-label')?.textContent).toBe('Searching models');
    fireEvent.click(screen.getByRole('button', { name: 'B' }));
    await waitFor(() => expect(title()).toBe('B'));
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'hello' } });
    expect((screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector('.live')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'A' }));
    await waitFor(() => expect(document.querySelector('.live-label')?.textContent).toBe('Searching models'));
  });

  test("another tab's turn in the open project shows here, and Send stays off in that chat alone until it ends", async () => {
    const program = fakePageRuns();
    setPageRuns(program);
    shareRunsHere();
    try {
      const api = fakeApi([project('a', 'A'), project('b', 'B')]);
      mount(api);
      await waitFor(() => expect(title()).toBe('A'));
      await settle();
      act(() => program.say([turnKey('a')]));
      fireEvent.change(screen.getByRole('textbox'), { target: { value: 'hello' } });
      const send = () => screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
      expect(send().disabled).toBe(true);
      expect(document.querySelector('.live-label')?.textContent).toBe('Working in another tab');
      expect(document.querySelector('.composer .hint')?.textContent).toBe("Send once the other tab's turn ends");
      fireEvent.keyDown(screen.getByRole('textbox'), { key: 'Enter' });
      expect(api.agentSend).not.toHaveBeenCalled();
      // Another chat is free.
      fireEvent.click(screen.getByRole('button', { name: 'B' }));
      await waitFor(() => expect(title()).toBe('B'));
      await settle();
      expect(document.querySelector('.live')).toBeNull();
      fireEvent.change(screen.getByRole('textbox'), { target: { value: 'hello' } });
      expect(send().disabled).toBe(false);
      fireEvent.click(screen.getByRole('button', { name: 'A' }));
      await waitFor(() => expect(title()).toBe('A'));
      // The other tab's turn ends: the chat is this tab's to send in again.
      act(() => program.say([]));
      fireEvent.change(screen.getByRole('textbox'), { target: { value: 'hello' } });
      await waitFor(() => expect(send().disabled).toBe(false));
      expect(document.querySelector('.live')).toBeNull();
    } finally {
      act(() => program.say([]));
      setPageRuns(null);
    }
  });

  test('a draft typed before the project list arrives waits for it: Send is off until then, and then sends', async () => {
    const list = deferred<ReturnType<typeof project>[]>();
    const api = fakeApi([project('a', 'A')]);
    api.listProjects.mockImplementationOnce(() => list.promise);
    mount(api);
    const box = screen.getByRole('textbox') as HTMLTextAreaElement;
    fireEvent.change(box, { target: { value: 'make a fox poster' } });
    const send = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    fireEvent.keyDown(box, { key: 'Enter' });
    fireEvent.click(send);
    expect(api.agentSend).not.toHaveBeenCalled();
    expect(box.value).toBe('make a fox poster');
    await act(async () => list.resolve([project('a', 'A')]));
    await waitFor(() => expect(send.disabled).toBe(false));
    fireEvent.click(send);
    await waitFor(() => expect(api.agentSend).toHaveBeenCalledWith('a', 'make a fox poster', []));
    expect(bubbles()).toEqual(['make a fox poster']);
  });

  test('an example about "this photo" fills the draft and sends nothing; another is sent', async () => {
    const api = fakeApi([project('a', 'A')]);
    mount(api);
    await waitFor(() => expect(title()).toBe('A'));
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Turn this photo into a short video' }));
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('Turn this photo into a short video');
    expect(api.agentSend).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Compose a 20 second lo-fi intro' }));
    await waitFor(() => expect(api.agentSend).toHaveBeenCalledWith('a', 'Compose a 20 second lo-fi intro', []));
    expect(bubbles()).toEqual(['Compose a 20 second lo-fi intro']);
  });

  test.each([
    [21, null, null],
    [20, '20 included requests left today', '20 left'],
    [1, '1 included request left today', '1 left'],
  ])('with %d included requests left the allowance reads %j', async (remaining, long, short) => {
    const api = fakeApi([project('a', 'A')]);
    api.agentBrainStatus.mockResolvedValue({ tier: 'included', provider: null, label: 'Talvo Agent', reason: null, remaining, resets_at: null });
    mount(api);
    await waitFor(() => expect(document.querySelector('.brain-pill')).not.toBeNull());
    expect(document.querySelector('.allowance-long')?.textContent ?? null).toBe(long);
    expect(document.querySelector('.allowance-short')?.textContent ?? null).toBe(short);
  });
});

describe('scroll stick', () => {
  /** Lays the list out: content height grows by 100 px per message shown. */
  function layOut(list: HTMLElement, view: { top: number }) {
    const height = () => list.querySelectorAll('.msg').length * 100 + 400;
    Object.defineProperty(list, 'scrollHeight', { configurable: true, get: height });
    Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => 400 });
    Object.defineProperty(list, 'scrollTop', { configurable: true, get: () => view.top, set: (v: number) => (view.top = v) });
    const scrolled = vi.fn((options: ScrollToOptions) => {
      view.top = (options.top ?? 0) - 400;
    });
    list.scrollTo = scrolled as unknown as typeof list.scrollTo;
    return scrolled;
  }

  test('follows new content near the end, stops once the user scrolls up, and a sent message still pulls it down', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: 1_000_000 });
    const history = Array.from({ length: 10 }, (_, i) => message('a', 'assistant', `line ${i}`, { kind: 'reply' }));
    const api = fakeApi([project('a', 'A')], { a: history });
    mount(api);
    const list = document.querySelector('.messages') as HTMLElement;
    const view = { top: 0 };
    const scrolled = layOut(list, view);
    await waitFor(() => expect(document.querySelectorAll('.msg')).toHaveLength(10));

    // The browser reports every change of the scroll position, also the list's own.
    const add = (text: string) => {
      act(() => events.emit('agent://event', { project_id: 'a', turn_id: 't', kind: 'message', message: message('a', 'assistant', text, { kind: 'reply' }) }));
      fireEvent.scroll(list);
    };

    // Within the window after a scroll to the end, new content follows.
    scrolled.mockClear();
    add('one');
    expect(scrolled).toHaveBeenCalledTimes(1);

    // Past the window but within 96 px of the end it still follows.
    vi.setSystemTime(1_010_000);
    view.top = list.scrollHeight - 400 - 50;
    scrolled.mockClear();
    add('two');
    expect(scrolled).toHaveBeenCalledTimes(1);

    // Scrolling up by more than 2 px ends the window at once; far from the end nothing follows.
    scrolled.mockClear();
    add('three');
    expect(scrolled).toHaveBeenCalledTimes(1);
    view.top -= 500;
    fireEvent.scroll(list);
    add('four');
    expect(scrolled).toHaveBeenCalledTimes(1);

    // A message the user sends still does.
    scrolled.mockClear();
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'more please' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    expect(scrolled).toHaveBeenCalled();
    expect(scrolled.mock.calls.at(-1)?.[0]).toMatchObject({ top: list.scrollHeight });
  });

  test('a picture that loads within the grace window holds the list at its end; later it does not', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: 2_000_000 });
    const api = fakeApi([project('a', 'A')], { a: [message('a', 'assistant', 'hi', { kind: 'reply' })] });
    mount(api);
    const list = document.querySelector('.messages') as HTMLElement;
    const scrolled = layOut(list, { top: 0 });
    await waitFor(() => expect(document.querySelectorAll('.msg')).toHaveLength(1));
    act(() => events.emit('agent://event', { project_id: 'a', turn_id: 't', kind: 'message', message: message('a', 'assistant', 'x', { kind: 'reply' }) }));
    const picture = document.createElement('img');
    list.querySelector('.msg')!.appendChild(picture);
    scrolled.mockClear();
    vi.setSystemTime(2_000_000 + 1500 + 2900);
    fireEvent.load(picture);
    expect(scrolled).toHaveBeenCalledTimes(1);
    vi.setSystemTime(2_000_000 + 1500 + 3100);
    fireEvent.load(picture);
    expect(scrolled).toHaveBeenCalledTimes(1);
  });
});

describe('topbar', () => {
  const status = (id: string, connected: boolean, credits?: object) => ({
    id,
    name: id,
    connected,
    key_hint: '',
    docs_url: '',
    description: '',
    account: null,
    group: 'models',
    ...(credits ? { credits } : {}),
  });
  test.each([
    ['no answer yet (placeholders pending)', null, '.keys-pill', ' your keys, your bill'],
    ['an empty list', [], '.keys-pill', ' your keys, your bill'],
    ['nothing connected', [status('fal', false), status('replicate', false)], '.connect-btn', 'Connect a provider to run models'],
    ['a key connected', [status('fal', false), status('replicate', true)], '.keys-pill', ' your keys, your bill'],
    ['fal credits left', [status('fal', false, { balance: 1250, daily_left: 5, run_max: 1 })], '.credits-pill', '1,250 Talvo credits'],
    ['fal credits used up', [status('fal', false, { balance: 0, daily_left: 0, run_max: 1 })], '.connect-btn', 'Connect a provider to run models'],
  ])('with %s the topbar shows %s', async (_, list, selector, text) => {
    const api = fakeApi([project('a', 'A')]);
    if (list === null) api.listProviderStatus.mockReturnValue(new Promise(() => undefined));
    else api.listProviderStatus.mockResolvedValue(list as never);
    mount(api);
    await waitFor(() => expect(document.querySelector(selector)?.textContent).toBe(text));
    expect(document.querySelectorAll('.keys-pill, .connect-btn')).toHaveLength(1);
  });

  test('opening the providers asks for a synchronised credits balance and shows it', async () => {
    const api = fakeApi([project('a', 'A')]);
    api.listProviderStatus.mockResolvedValue([status('fal', false, { balance: 1250, daily_left: 5, run_max: 1 })] as never);
    const synced: CreditsStatus = { enabled: true, balance: 900, daily_limit: 500, daily_left: 40, run_max: 0 };
    api.refreshCredits.mockImplementation(async () => {
      publishCreditsStatus(synced);
      return synced;
    });
    mount(api);
    await waitFor(() => expect(document.querySelector('.credits-pill')?.textContent).toBe('1,250 Talvo credits'));
    expect(api.refreshCredits).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector('.credits-pill')!);
    await waitFor(() => expect(document.querySelector('.credits-pill')?.textContent).toBe('900 Talvo credits'));
    expect(api.refreshCredits).toHaveBeenCalledTimes(1);
  });
});

test('of several picked files, those added before one fails are attached and shown, and the failure is told', async () => {
  const api = Object.assign(fakeApi([project('a', 'A')]), {
    pickFiles: vi.fn(async () => ['/home/me/cat.png', '/home/me/moved.png', '/home/me/dog.png']),
    addInputNode: vi.fn(async (projectId: string, path: string): Promise<Node> => {
      if (path.endsWith('moved.png')) throw 'moved.png is no longer where it was picked from. Attach it again.';
      return inputNode(projectId, path);
    }),
  });
  mount(api);
  await waitFor(() => expect(title()).toBe('A'));
  // Opening the project clears the chips; the pick must come after that, not race it.
  await waitFor(() => expect(api.listNodes).toHaveBeenCalledWith('a'));
  const lists = api.listProjects.mock.calls.length;
  fireEvent.click(screen.getByRole('button', { name: 'Attach files' }));
  await waitFor(() => expect(screen.getByRole('alert').textContent).toBe('moved.png is no longer where it was picked from. Attach it again.'));
  expect([...document.querySelectorAll('.composer .chip .ellipsis')].map((chip) => chip.textContent)).toEqual(['cat.png']);
  expect(api.addInputNode.mock.calls.map(([, path]) => path)).toEqual(['/home/me/cat.png', '/home/me/moved.png']);
  // Shown in the timeline as made, and the project list (its head) read again; the project itself is not.
  expect([...document.querySelectorAll('.timeline .tnode-title .ellipsis')].map((row) => row.textContent)).toEqual(['cat.png']);
  expect(api.listProjects.mock.calls.length).toBeGreaterThan(lists);
  expect(api.listNodes).toHaveBeenCalledTimes(1);
});

test('an unsent draft and its chips come back when the page is drawn again, as after the reconnect reload', async () => {
  const cat = inputNode('a', '/home/me/cat.png');
  const api = Object.assign(fakeApi([project('a', 'A')]), {
    pickFiles: vi.fn(async () => ['/home/me/cat.png']),
    addInputNode: vi.fn(async () => cat),
  });
  mount(api);
  await waitFor(() => expect(api.listNodes).toHaveBeenCalledWith('a'));
  fireEvent.click(screen.getByRole('button', { name: 'Attach files' }));
  await waitFor(() => expect(document.querySelectorAll('.composer .chip')).toHaveLength(1));
  fireEvent.change(screen.getByRole('textbox'), { target: { value: 'a fox in the snow' } });
  cleanup();

  const again = Object.assign(fakeApi([project('a', 'A')]), { listNodes: vi.fn(async () => [cat]) });
  mount(again);
  await waitFor(() => expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('a fox in the snow'));
  await waitFor(() => expect([...document.querySelectorAll('.composer .chip .ellipsis')].map((chip) => chip.textContent)).toEqual(['cat.png']));
  // Sent, the draft is used up: a later drawing starts empty.
  fireEvent.change(screen.getByRole('textbox'), { target: { value: '' } });
  fireEvent.click(screen.getByRole('button', { name: 'Remove cat.png' }));
  cleanup();
  mount(Object.assign(fakeApi([project('a', 'A')]), { listNodes: vi.fn(async () => [cat]) }));
  await waitFor(() => expect(title()).toBe('A'));
  await settle();
  expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('');
  expect(document.querySelectorAll('.composer .chip')).toHaveLength(0);
});

test('the composer draws templates and auto-run before the read-aloud toggle', async () => {
  vi.stubGlobal('speechSynthesis', { speak: () => undefined, cancel: () => undefined, getVoices: () => [] });
  vi.stubGlobal('SpeechSynthesisUtterance', class {});
  try {
    mount(fakeApi([project('a', 'A')]));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Templates' })).toBeTruthy());
    const actions = [...document.querySelector('.composer-actions')!.children];
    const at = (found: Element | null) => actions.indexOf(found!.closest('.composer-actions > *')!);
    const order = [
      at(screen.getByRole('button', { name: 'Templates' })),
      at(document.querySelector('.autorun')),
      at(screen.getByRole('button', { name: 'Read replies aloud' })),
    ];
    expect(order.every((index) => index >= 0)).toBe(true);
    expect([...order].sort((x, y) => x - y)).toEqual(order);
  } finally {
    vi.unstubAllGlobals();
  }
});

test('the drop overlay shows while files are dragged over the middle column, through its children', async () => {
  mount(fakeApi([project('a', 'A')]));
  await waitFor(() => expect(title()).toBe('A'));
  const main = document.querySelector('main.drop-target')!;
  const files = { dataTransfer: { types: ['Files'], files: [] } };
  fireEvent.dragEnter(main, files);
  fireEvent.dragEnter(document.querySelector('.messages')!, files);
  fireEvent.dragLeave(main, files);
  expect(document.querySelector('.drop-overlay strong')?.textContent).toBe('Drop to attach');
  expect(document.querySelector('.drop-overlay .muted')?.textContent).toBe('Images, video, audio or 3D files');
  fireEvent.dragLeave(main, files);
  expect(document.querySelector('.drop-overlay')).toBeNull();
  fireEvent.dragEnter(main, { dataTransfer: { types: ['text/plain'], files: [] } });
  expect(document.querySelector('.drop-overlay')).toBeNull();
});

describe('narrow windows', () => {
  test('the drawer buttons open the rail and timeline drawers; the scrim and a project pick close them', async () => {
    const api = fakeApi([project('a', 'A'), project('b', 'B')]);
    const { container } = mount(api);
    const root = container.querySelector('.app')!;
    await waitFor(() => expect(title()).toBe('A'));
    expect(root.hasAttribute('data-drawer')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Projects and settings' }));
    expect(root.getAttribute('data-drawer')).toBe('rail');
    fireEvent.click(screen.getByRole('button', { name: 'B' }));
    expect(root.hasAttribute('data-drawer')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Timeline' }));
    expect(root.getAttribute('data-drawer')).toBe('timeline');
    fireEvent.click(container.querySelector('.drawer-scrim')!);
    expect(root.hasAttribute('data-drawer')).toBe(false);
  });
});

describe('saving a result', () => {
  const cut: Node = {
    id: 'n1',
    project_id: 'a',
    parent_id: null,
    kind: 'generation',
    title: 'Cut',
    provider: 'local',
    model_id: 'local/trim-video',
    model_version: null,
    params_json: '{}',
    input_node_ids: [],
    output_path: '/data/projects/a/cut.mp4',
    output_url: null,
    output_hash: null,
    output_kind: 'video',
    cost_usd: 0,
    duration_ms: 1200,
    status: 'done',
    error: null,
    created_at: '',
  };

  test.each([
    ['a save names the file it made', '/home/ada/Videos/Cut.mp4', 'Saved to /home/ada/Videos/Cut.mp4'],
    ['a cancelled save says nothing', null, null],
  ])('%s', async (_, dest, shown) => {
    const api = {
      ...fakeApi([project('a', 'A')], { a: [message('a', 'assistant', 'Here it is.', { kind: 'done', final_node_id: 'n1' })] }),
      listNodes: vi.fn(async () => [cut]),
      saveArtifact: vi.fn(async (_id: string, onSaved?: (dest: string) => void) => {
        if (dest) onSaved?.(dest);
        return dest !== null;
      }),
    };
    mount(api);
    fireEvent.click(await screen.findByRole('button', { name: /Save as/ }));
    await settle();
    expect(api.saveArtifact).toHaveBeenCalledWith('n1', expect.any(Function));
    expect(document.querySelector('.saved-notice')?.textContent ?? null).toBe(shown);
    // Typing the next request clears it.
    fireEvent.change(document.querySelector('.composer-box textarea')!, { target: { value: 'next' } });
    expect(document.querySelector('.saved-notice')).toBeNull();
  });
});
