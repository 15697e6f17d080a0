import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, expect, test, vi } from 'vitest';
import { CodeInput } from './CodeInput';

afterEach(cleanup);

function Field({ onComplete, disabled = false }: { onComplete: (digits: string) => void; disabled?: boolean }) {
  const [value, setValue] = useState('');
  return <CodeInput value={value} onChange={setValue} onComplete={onComplete} disabled={disabled} />;
}

const input = () => screen.getByLabelText('6-digit code') as HTMLInputElement;
const boxes = () => [...document.querySelectorAll('.otp-box')].map((box) => box.textContent);

/** Types one key the way the browser reports it: the field's text with the key appended. */
function type(key: string) {
  fireEvent.change(input(), { target: { value: input().value + key } });
}

test('typing keeps only digits and submits at the sixth', () => {
  const onComplete = vi.fn();
  render(<Field onComplete={onComplete} />);
  for (const key of ['1', '2', 'a', '3', '-', '4', '5', ' ']) type(key);
  expect(input().value).toBe('12345');
  expect(onComplete).not.toHaveBeenCalled();
  type('6');
  expect(boxes()).toEqual(['1', '2', '3', '4', '5', '6']);
  expect(onComplete).toHaveBeenCalledExactlyOnceWith('123456');
  type('7');
  expect(input().value).toBe('123456');
});

test.each([
  ['eight digits', '12345678', '123456', true],
  ['a formatted code', '482 913', '482913', true],
  ['a short code', '48-29', '4829', false],
])('pasting %s', (_name, text, kept, completes) => {
  const onComplete = vi.fn();
  render(<Field onComplete={onComplete} />);
  fireEvent.paste(input(), { clipboardData: { getData: () => text } });
  expect(input().value).toBe(kept);
  expect(onComplete).toHaveBeenCalledTimes(completes ? 1 : 0);
});

test('the active box follows the digits and carries the caret while focused', () => {
  render(<Field onComplete={() => undefined} />);
  expect(document.activeElement).toBe(input());
  const active = () => [...document.querySelectorAll('.otp-box')].findIndex((box) => box.classList.contains('active'));
  expect(active()).toBe(0);
  expect(document.querySelectorAll('.otp-caret')).toHaveLength(1);
  type('12');
  expect(active()).toBe(2);
  expect(document.querySelectorAll('.otp-box.filled')).toHaveLength(2);
  fireEvent.blur(input());
  expect(active()).toBe(-1);
  fireEvent.click(document.querySelector('.otp')!);
  fireEvent.focus(input());
  expect(active()).toBe(2);
});

test('a disabled field shows no active box', () => {
  render(<Field onComplete={() => undefined} disabled />);
  expect(document.querySelector('.otp')?.className).toBe('otp disabled');
  expect(document.querySelectorAll('.otp-box.active')).toHaveLength(0);
});
