import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { Node } from '../../core/records';
import type { AgentQuestion, ApprovalRequest, BrainStatus } from '../agentRecords';
import { mediaReads } from '../../core/testing/mediaReads';
import { ApprovalCard } from './ApprovalCard';
import { AskCard, type AskCardProps } from './AskCard';
import { acceptPhrase, answerLabel, limitNotice, resetTimeText } from './cardText';
import { ConnectCard } from './ConnectCard';
import { ErrorCard } from './ErrorCard';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const node = (id: string, kind: string, path: string | null = `/p/${id}.${kind === 'image' ? 'png' : 'mp4'}`): Node =>
  ({
    id,
    project_id: 'p1',
    title: `Node ${id}`,
    status: 'done',
    output_path: path,
    output_kind: kind,
  }) as unknown as Node;

describe('resetTimeText and limitNotice', () => {
  const now = Date.parse('2026-05-01T10:00:00Z');
  test.each([
    [null, null],
    ['not a date', null],
    ['2026-05-01T09:00:00Z', null],
    ['2026-05-01T10:00:00Z', null],
  ])('%s reads as no time', (at, expected) => {
    expect(resetTimeText(at, now)).toBe(expected);
  });

  test('an hour ahead names the local time with two-digit hour and minutes, on a fake clock', () => {
    vi.useFakeTimers({ now });
    const at = '2026-05-01T11:05:00Z';
    const expected = new Date(at).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
    expect(resetTimeText(at)).toBe(expected);
    expect(limitNotice('daily_limit', at).text).toBe(
      `You've used today's included agent requests. They come back at ${expected}. Connect a fal or Replicate key to keep going now.`,
    );
    expect(limitNotice('daily_limit', '2026-05-01T09:00:00Z').text).toBe(
      "You've used today's included agent requests. Connect a fal or Replicate key to keep going now.",
    );
  });

  test.each([
    ['daily_limit', "Today's included requests are used up"],
    ['unavailable', 'The included agent is paused'],
    ['offline', 'The agent needs a key'],
    [null, 'The agent needs a key'],
  ])('reason %s titles %s', (reason, title) => {
    expect(limitNotice(reason, null).title).toBe(title);
  });
});

describe('acceptPhrase and answerLabel', () => {
  test.each([
    [['image', 'video'], false, 'an image or a video'],
    [['image', 'video'], true, 'images or videos'],
    [['audio'], true, 'audio'],
    [['audio'], false, 'an audio file'],
    [['3d'], false, 'a 3d model'],
    [['3d'], true, '3d models'],
    [['file'], false, 'a file'],
    [['file'], true, 'files'],
    [undefined, false, 'a file'],
  ])('%j multiple %s', (accept, multiple, phrase) => {
    expect(acceptPhrase(accept, multiple)).toBe(phrase);
  });

  const options = [
    { label: 'Warm', value: 'warm-1' },
    { label: 'Cold', value: 'cold-1' },
  ];
  test.each([
    ['warm-1', 'Warm'],
    ['Cold', 'Cold'],
    ['something else', 'something else'],
    [undefined, ''],
  ])('answer %s labels %s', (answer, label) => {
    expect(answerLabel({ answer, options })).toBe(label);
  });
});

describe('ConnectCard', () => {
  const keyBrain: BrainStatus = { tier: 'key', provider: 'fal', label: 'Sonnet', reason: null, remaining: null, resets_at: null };

  test('without a brain it asks for a key and keeps the foot; preview names the keyring', () => {
    const onConnect = vi.fn();
    const { container, rerender } = render(<ConnectCard reason="offline" resetsAt={null} brain={null} onConnect={onConnect} onRetry={null} />);
    expect(screen.getByText('The agent needs a key')).toBeTruthy();
    expect(container.querySelector('.lucide-key-round')).toBeTruthy();
    expect(container.querySelector('.agent-card-foot')?.textContent).toContain('kept encrypted in your Talvo account');
    fireEvent.click(screen.getByRole('button', { name: 'Connect a key' }));
    expect(onConnect).toHaveBeenCalledTimes(1);
    rerender(<ConnectCard reason="daily_limit" resetsAt={null} brain={null} preview onConnect={onConnect} onRetry={null} />);
    expect(container.querySelector('.lucide-clock')).toBeTruthy();
    expect(container.querySelector('.agent-card-foot')?.textContent).toBe(
      "Keys are kept encrypted in this computer's keyring. With a key, thinking is billed to your own account, usually a fraction of a cent per message.",
    );
  });

  test('the newest card with a working brain reads Ready now, Send again only with a retry', () => {
    const onRetry = vi.fn();
    const { container, rerender } = render(<ConnectCard reason="daily_limit" resetsAt={null} brain={keyBrain} onConnect={vi.fn()} onRetry={onRetry} />);
    expect(container.querySelector('.connect-card.ready')).toBeTruthy();
    expect(screen.getByText('Ready now')).toBeTruthy();
    expect(screen.getByText('Sonnet can answer now. Send your message again.')).toBeTruthy();
    expect(container.querySelector('.agent-card-foot')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Send again' }));
    expect(onRetry).toHaveBeenCalledTimes(1);
    rerender(<ConnectCard reason="daily_limit" resetsAt={null} brain={keyBrain} onConnect={vi.fn()} onRetry={null} />);
    expect(screen.queryByRole('button')).toBeNull();
    rerender(<ConnectCard reason="daily_limit" resetsAt={null} brain={{ ...keyBrain, tier: 'none' }} onConnect={vi.fn()} onRetry={onRetry} />);
    expect(screen.queryByText('Ready now')).toBeNull();
  });
});

describe('ErrorCard', () => {
  test('shows markup from the service as text and offers only the given actions', () => {
    const { container, rerender } = render(<ErrorCard text="<b>boom</b>" onRetry={null} onHelp={null} />);
    expect(container.querySelector('b')).toBeNull();
    expect(screen.getByText('<b>boom</b>')).toBeTruthy();
    expect(container.querySelector('.agent-card-actions')).toBeNull();
    const onHelp = vi.fn();
    rerender(<ErrorCard text="boom" onRetry={null} onHelp={onHelp} />);
    expect(screen.queryByRole('button', { name: 'Try again' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Get help' }));
    expect(onHelp).toHaveBeenCalled();
  });
});

describe('ApprovalCard', () => {
  const approval = (over: Partial<ApprovalRequest>): ApprovalRequest => ({
    plan_message_id: 'm1',
    step_index: 0,
    step_id: 's1',
    step_title: 'Make the poster',
    capability: 'image',
    card: { provider: 'fal', model_id: 'fal-ai/flux/dev', display_name: 'FLUX dev' } as ApprovalRequest['card'],
    prompt: '',
    input_node_ids: [],
    estimate_usd: 0.042,
    reason: 'It runs on your own credits.',
    status: 'pending',
    ...over,
  });

  test('pending with an estimate: step number from 0, price and answers', () => {
    const onAnswer = vi.fn();
    const { container } = render(<ApprovalCard approval={approval({})} disabled={false} onAnswer={onAnswer} />);
    expect(container.querySelector('.agent-card-text')?.textContent).toBe('Step 1 · Make the poster. It runs on your own credits.');
    expect(container.querySelector('.price')?.textContent).toBe('~$0.04');
    fireEvent.click(screen.getByRole('button', { name: 'Approve & run · ~$0.04' }));
    fireEvent.click(screen.getByRole('button', { name: 'Not now' }));
    expect(onAnswer.mock.calls).toEqual([[true], [false]]);
  });

  test('without an estimate, disabled, and after the answer', () => {
    const { container, rerender } = render(<ApprovalCard approval={approval({ estimate_usd: null })} disabled onAnswer={vi.fn()} />);
    expect(container.querySelector('.price.unknown')?.textContent).toBe('price on model page');
    expect((screen.getByRole('button', { name: 'Approve & run' }) as HTMLButtonElement).disabled).toBe(true);
    rerender(<ApprovalCard approval={approval({ status: 'approved' })} disabled={false} onAnswer={vi.fn()} />);
    expect(container.querySelector('.approval-status.approved')?.textContent).toBe('Approved · runs on your own credits');
    rerender(<ApprovalCard approval={approval({ status: 'declined' })} disabled={false} onAnswer={vi.fn()} />);
    expect(container.querySelector('.approval-card.declined .approval-status')?.textContent).toBe('Skipped');
  });

  test('an answer given here leaves the focus on the answer shown in place of the buttons, unless something took it', () => {
    for (const [button, status, tookIt] of [
      ['Approve & run · ~$0.04', 'approved', false],
      ['Not now', 'declined', false],
      ['Approve & run · ~$0.04', 'approved', true],
    ] as const) {
      const elsewhere = document.body.appendChild(document.createElement('button'));
      const { container, rerender, unmount } = render(<ApprovalCard approval={approval({})} disabled={false} onAnswer={vi.fn()} />);
      const press = screen.getByRole('button', { name: button });
      press.focus();
      fireEvent.click(press);
      if (tookIt) elsewhere.focus();
      rerender(<ApprovalCard approval={approval({ status })} disabled={false} onAnswer={vi.fn()} />);
      expect(document.activeElement).toBe(tookIt ? elsewhere : container.querySelector('.approval-status'));
      unmount();
      elsewhere.remove();
    }
  });
});

describe('AskCard', () => {
  const ask = (over: Partial<AgentQuestion>): AgentQuestion => ({ id: 'q', kind: 'choice', question: 'Which one?', status: 'pending', ...over });
  const show = (over: Partial<AskCardProps>, wrapper?: ReturnType<typeof mediaReads>) => {
    const props: AskCardProps = {
      ask: ask({}),
      nodesById: new Map(),
      active: true,
      disabled: false,
      files: [],
      onChooseFiles: vi.fn(),
      onRemoveFile: vi.fn(),
      onAnswer: vi.fn(),
      ...over,
    };
    return { props, ...render(<AskCard {...props} />, { wrapper }) };
  };
  const options = [
    { label: 'Warm', value: 'warm', node_id: 'n1' },
    { label: 'Cold', value: 'cold', node_id: 'gone' },
  ];

  test.each([[{ warm: 'Warm' }], ['Warm, Cold'], [7]])('a question stored with options %j shows its answer and no buttons', (stored) => {
    const broken = { options: stored } as unknown as Partial<AgentQuestion>;
    const answered = show({ ask: ask({ ...broken, status: 'answered', answer: 'warm' }) });
    expect(answered.container.textContent).toContain('warm');
    cleanup();
    const open = show({ ask: ask(broken) });
    expect(open.container.querySelectorAll('.ask-options button')).toHaveLength(0);
    expect(answerLabel({ answer: 'warm', ...broken })).toBe('warm');
  });

  test.each([[{ label: 'Odd' }], [null], [7], ['']])('a stored entry %j among the options is passed over on the card', (bad) => {
    const stored = { options: [options[0], bad, options[1]] } as unknown as Partial<AgentQuestion>;
    const open = show({ ask: ask(stored) });
    expect([...open.container.querySelectorAll('.ask-options button')].map((button) => button.textContent)).toEqual(['Warm', 'Cold']);
    cleanup();
    const answered = show({ ask: ask({ ...stored, status: 'answered', answer: 'cold' }) });
    expect(answered.container.querySelector('.ask-a')?.textContent).toBe('Cold');
  });

  test('options without known nodes are plain buttons; one known node makes tiles for all', () => {
    const first = show({ ask: ask({ options }) });
    expect(first.container.querySelector('.ask-options')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Cold' }));
    expect(first.props.onAnswer).toHaveBeenCalledWith('cold', []);
    cleanup();
    const second = show({ ask: ask({ options }), nodesById: new Map([['n1', node('n1', 'image')]]) });
    expect(second.container.querySelectorAll('.ask-grid .ask-tile')).toHaveLength(2);
    expect(second.container.querySelector('.ask-tile img')?.getAttribute('alt')).toBe('Warm');
    expect(screen.getByText('Or type something else below.')).toBeTruthy();
  });

  test('a video option plays from a blob URL, with its still as the poster until played', async () => {
    const reads = mediaReads({ load: async () => new Blob(['x']), still: async () => ({ url: 'blob:still', width: 320, height: 240 }) });
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:one');
    const revoked = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const { container, unmount } = show({ ask: ask({ options }), nodesById: new Map([['n1', node('n1', 'video')]]) }, reads);
    await waitFor(() => expect(container.querySelector('.ask-tile.player video')).not.toBeNull());
    const video = container.querySelector<HTMLVideoElement>('.ask-tile.player video')!;
    // Its source comes when it is played.
    expect(video.hasAttribute('src')).toBe(false);
    vi.spyOn(video, 'play').mockResolvedValue(undefined);
    fireEvent(video, new Event('play'));
    await waitFor(() => expect(video.getAttribute('src')).toBe('blob:one'));
    expect(video.getAttribute('preload')).toBe('none');
    await waitFor(() => expect(video.getAttribute('poster')).toBe('blob:still'));
    expect(screen.getByRole('button', { name: 'Use Warm' })).toBeTruthy();
    unmount();
    expect(revoked).toHaveBeenCalledWith('blob:one');
    created.mockRestore();
    revoked.mockRestore();
  });

  test('a Windows Media option says the player cannot play it, reads nothing, and can still be picked', async () => {
    const load = vi.fn(async () => new Blob(['x']));
    const still = vi.fn(async () => null);
    const wmv = { ...node('n1', 'video'), output_path: '/store/film.wmv' };
    const { container } = show({ ask: ask({ options }), nodesById: new Map([['n1', wmv]]) }, mediaReads({ load, still }));
    expect(screen.getByText("Talvo can't play this video's format.")).toBeTruthy();
    expect(container.querySelector('video, audio')).toBeNull();
    await act(async () => new Promise((settle) => setTimeout(settle, 10)));
    expect([load, still].map((read) => read.mock.calls.length)).toEqual([0, 0]);
    expect(screen.getByRole('button', { name: 'Use Warm' })).toBeTruthy();
  });

  test('answered compactly shows the option label and its node; passed by reads Not answered', () => {
    const answered = show({
      ask: ask({ options, status: 'answered', answer: 'warm' }),
      nodesById: new Map([['n1', node('n1', 'image')]]),
    });
    expect(answered.container.querySelector('.ask-a')?.textContent).toBe('Warm');
    expect(answered.container.querySelector('.ask-a img')).toBeTruthy();
    cleanup();
    show({ ask: ask({ status: 'answered', answer: '' }) });
    expect(screen.getByText('Answered')).toBeTruthy();
    cleanup();
    const passed = show({ active: false });
    expect(passed.container.querySelector('.ask-a.muted')?.textContent).toBe('Not answered');
  });

  test('text answers: Shift+Enter keeps writing, Enter with spaces sends nothing, Enter sends trimmed', () => {
    const { props } = show({ ask: ask({ kind: 'text' }) });
    const field = screen.getByRole('textbox', { name: 'Which one?' }) as HTMLTextAreaElement;
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(props.onAnswer).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: ' blue ' } });
    const shifted = fireEvent.keyDown(field, { key: 'Enter', shiftKey: true });
    expect(shifted).toBe(true);
    expect(props.onAnswer).not.toHaveBeenCalled();
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(props.onAnswer).toHaveBeenCalledWith('blue', []);
    expect(field.value).toBe('');
  });

  test('files questions name what they take and send the picked nodes in order', () => {
    const first = show({ ask: ask({ kind: 'files', accept: ['3d'], multiple: false }) });
    expect(first.container.querySelector('.ask-drop')?.textContent).toBe('Drop a 3d model here, orChoose a file');
    cleanup();
    const files = [node('a', 'image'), node('b', 'image')];
    const { props } = show({ ask: ask({ kind: 'files', multiple: true }), files });
    fireEvent.click(screen.getByRole('button', { name: 'Remove Node b' }));
    expect(props.onRemoveFile).toHaveBeenCalledWith('b');
    fireEvent.click(screen.getByRole('button', { name: 'Send 2 files' }));
    expect(props.onAnswer).toHaveBeenCalledWith('', ['a', 'b']);
  });
});
