import { cleanup, render } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, test } from 'vitest';
import { keepKeysTypedBeforeClick } from './keyBeforeClick';

let stop: () => void = () => undefined;
beforeEach(() => {
  stop = keepKeysTypedBeforeClick(window);
});
afterEach(() => {
  stop();
  cleanup();
  document.body.replaceChildren();
});

const key = (type: 'keydown' | 'keyup', target: EventTarget, init: KeyboardEventInit = {}) =>
  target.dispatchEvent(new KeyboardEvent(type, { key: 'c', code: 'KeyC', bubbles: true, cancelable: true, ...init }));

/** The order the web view delivers a key typed right after a click: the press first, to what had the focus. */
function pressClickRelease(field: HTMLElement, press: { target?: EventTarget; init?: KeyboardEventInit; release?: KeyboardEventInit } = {}) {
  key('keydown', press.target ?? document.body, press.init);
  field.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
  field.focus();
  field.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  key('keyup', field, { ...press.init, ...press.release });
}

function ControlledBox() {
  const [text, setText] = useState('');
  return (
    <>
      <textarea aria-label="message" value={text} onChange={(event) => setText(event.target.value)} />
      <output>{text}</output>
    </>
  );
}

describe('a key whose press came before the click into a text field', () => {
  test('is typed into the field, through its own change handler', () => {
    const view = render(<ControlledBox />);
    const field = view.getByLabelText('message') as HTMLTextAreaElement;
    pressClickRelease(field);
    expect(field.value).toBe('c');
    expect(view.container.querySelector('output')?.textContent).toBe('c');
  });

  test('lands at the caret of a field that holds text', () => {
    const field = document.body.appendChild(document.createElement('input'));
    field.value = 'ut';
    field.setSelectionRange(0, 0);
    pressClickRelease(field);
    expect(field.value).toBe('cut');
  });

  const other = () => document.body.appendChild(document.createElement('input'));
  test.each([
    [
      'no click came between press and release (the keyboard moved the focus)',
      (field: HTMLTextAreaElement) => {
        key('keydown', document.body);
        field.focus();
        key('keyup', field);
      },
    ],
    [
      'the press was used by the page',
      (field: HTMLTextAreaElement) => {
        const used = (event: Event) => event.preventDefault();
        document.body.addEventListener('keydown', used);
        pressClickRelease(field);
        document.body.removeEventListener('keydown', used);
      },
    ],
    ['the press went to another text field, which typed it', (field: HTMLTextAreaElement) => pressClickRelease(field, { target: other() })],
    ['the release is of another key', (field: HTMLTextAreaElement) => pressClickRelease(field, { release: { key: 'u', code: 'KeyU' } })],
    ['a modifier was held', (field: HTMLTextAreaElement) => pressClickRelease(field, { init: { ctrlKey: true } })],
    ['the key types no character', (field: HTMLTextAreaElement) => pressClickRelease(field, { init: { key: 'Enter', code: 'Enter' } })],
    [
      'the field is read-only',
      (field: HTMLTextAreaElement) => {
        field.readOnly = true;
        pressClickRelease(field);
      },
    ],
  ])('is left alone when %s', (_case, act) => {
    const field = document.body.appendChild(document.createElement('textarea'));
    act(field);
    expect(field.value).toBe('');
  });
});
