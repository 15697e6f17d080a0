import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, expect, test, vi } from 'vitest';
import type { Node } from '../../core/records';
import { Composer, onlyAddedTo, type ComposerProps } from './Composer';

afterEach(cleanup);

const node = (id: string, title: string): Node => ({
  id,
  project_id: 'p',
  parent_id: null,
  kind: 'input',
  title,
  provider: null,
  model_id: null,
  model_version: null,
  params_json: '{}',
  input_node_ids: [],
  output_path: null,
  output_url: null,
  output_hash: null,
  output_kind: 'audio',
  cost_usd: null,
  duration_ms: null,
  status: 'done',
  error: null,
  created_at: '',
});

function Box(props: Partial<ComposerProps> & { initial?: string; initialAttachments?: Node[] }) {
  const [value, setValue] = useState(props.initial ?? '');
  const [attachments, setAttachments] = useState(props.initialAttachments ?? []);
  return (
    <Composer
      running={false}
      busy={false}
      placeholder="Describe"
      focusSignal={0}
      headNode={null}
      onSend={() => undefined}
      onStop={() => undefined}
      onAttach={() => undefined}
      {...props}
      value={value}
      attachments={attachments}
      onChange={setValue}
      onRemoveAttachment={(id) => setAttachments((list) => list.filter((entry) => entry.id !== id))}
    />
  );
}

const area = () => screen.getByPlaceholderText('Describe') as HTMLTextAreaElement;
const send = () => screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;

test('a blank draft cannot be sent, by button or Enter', () => {
  const onSend = vi.fn();
  render(<Box initial="   " onSend={onSend} />);
  expect(send().disabled).toBe(true);
  fireEvent.keyDown(area(), { key: 'Enter' });
  expect(onSend).not.toHaveBeenCalled();
});

test('Enter sends, Shift+Enter leaves the line break to the text area, busy keeps the text unsent', () => {
  const onSend = vi.fn();
  const { rerender } = render(<Box initial="hello" onSend={onSend} />);
  const shift = fireEvent.keyDown(area(), { key: 'Enter', shiftKey: true });
  expect(shift).toBe(true);
  expect(onSend).not.toHaveBeenCalled();
  const enter = fireEvent.keyDown(area(), { key: 'Enter' });
  expect(enter).toBe(false);
  expect(onSend).toHaveBeenCalledTimes(1);
  rerender(<Box initial="hello" onSend={onSend} busy />);
  fireEvent.keyDown(area(), { key: 'Enter' });
  expect(onSend).toHaveBeenCalledTimes(1);
  expect(area().value).toBe('hello');
  expect(send().disabled).toBe(true);
});

test('while running, Stop shows and Send reads Add to the job', () => {
  const onStop = vi.fn();
  render(<Box initial="more" running onStop={onStop} />);
  fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
  expect(onStop).toHaveBeenCalled();
  expect(screen.getByRole('button', { name: 'Add to the job' })).toBeTruthy();
});

test('attachment chips replace the continues-from chip until they are removed', () => {
  const { container } = render(<Box initialAttachments={[node('a', 'one.png'), node('b', 'two.mp3')]} headNode={node('h', 'head.png')} />);
  const chips = () => [...container.querySelectorAll('.chip')].map((chip) => chip.textContent);
  expect(chips()).toEqual(['A1one.png', 'A2two.mp3']);
  fireEvent.click(screen.getByRole('button', { name: 'Remove one.png' }));
  expect(chips()).toEqual(['A1two.mp3']);
  fireEvent.click(screen.getByRole('button', { name: 'Remove two.mp3' }));
  expect(chips()).toEqual(['continues from head.png']);
});

test('the text area grows with its content up to 180 px, then scrolls', () => {
  let content = 40;
  const spy = vi.spyOn(HTMLTextAreaElement.prototype, 'scrollHeight', 'get').mockImplementation(() => content);
  const { rerender } = render(<Box initial="a" />);
  expect([area().style.height, area().style.overflowY]).toEqual(['40px', 'hidden']);
  content = 400;
  fireEvent.change(area(), { target: { value: 'a\nb\nc\nd\ne\nf\ng\nh\ni' } });
  expect([area().style.height, area().style.overflowY]).toEqual(['180px', 'auto']);
  content = 22;
  fireEvent.change(area(), { target: { value: 'a' } });
  expect([area().style.height, area().style.overflowY]).toEqual(['22px', 'hidden']);
  // Typed text that fits keeps the height; lines replaced by longer text (nothing only added) shrink it.
  fireEvent.change(area(), { target: { value: 'ab' } });
  expect(area().style.height).toBe('22px');
  content = 66;
  fireEvent.change(area(), { target: { value: 'ab\nc\nd' } });
  expect(area().style.height).toBe('66px');
  content = 22;
  fireEvent.change(area(), { target: { value: 'abxyzcd' } });
  expect([area().style.height, area().style.overflowY]).toEqual(['22px', 'hidden']);
  rerender(<Box initial="a" />);
  spy.mockRestore();
});

test.each([
  ['', 'a', true],
  ['ab', 'abc', true],
  ['ac', 'abc', true],
  ['bc', 'abc', true],
  ['aa', 'aaa', true],
  ['abc', 'abc', true],
  ['abc', 'ab', false],
  ['a\n\nb', 'axyzb', false],
  ['abc', 'abd', false],
  ['abc', 'xabcx', false],
  ['abc', 'bcd', false],
])('%j to %j is only added to: %s', (previous, next, expected) => {
  expect(onlyAddedTo(previous, next)).toBe(expected);
});

test('a focus signal puts the caret at the end of the text', () => {
  const { rerender } = render(<Box initial="make it warmer" focusSignal={0} />);
  expect(document.activeElement).not.toBe(area());
  rerender(<Box initial="make it warmer" focusSignal={1} />);
  expect(document.activeElement).toBe(area());
  expect([area().selectionStart, area().selectionEnd]).toEqual([14, 14]);
});

test('a notice replaces the hint and drops its keys class', () => {
  const { container, rerender } = render(<Box />);
  expect(container.querySelector('.hint')?.className).toBe('hint keys');
  expect(container.querySelector('.hint')?.textContent).toBe('Enter to send · Shift+Enter for a new line');
  rerender(<Box hint="Enter adds this to the job" />);
  expect(container.querySelector('.hint')?.textContent).toBe('Enter adds this to the job');
  rerender(<Box notice={<span className="voice-notice">No microphone</span>} />);
  expect(container.querySelector('.hint')?.className).toBe('hint');
  expect(container.querySelector('.hint')?.textContent).toBe('No microphone');
});
