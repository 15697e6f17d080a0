import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { renderToStaticMarkup } from 'react-dom/server';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { AgentSettings, BrainTag, TraceEntry } from '../agentRecords';
import { AgentText } from './AgentText';
import { AutoRunPopover } from './AutoRunPopover';
import { LiveStatus } from './LiveStatus';
import { inlineMarks, textBlocks } from './replyText';
import { TierMark } from './TierMark';
import { answeredByText, providerLabel, readBudgetField, traceSummary } from './trace';
import { TurnFoot } from './TurnFoot';

afterEach(cleanup);

describe('textBlocks', () => {
  test.each([
    [
      'a\nb\n\nc',
      [
        { kind: 'p', text: 'a b' },
        { kind: 'p', text: 'c' },
      ],
    ],
    [
      'a\r\nb\r\n\r\nc',
      [
        { kind: 'p', text: 'a b' },
        { kind: 'p', text: 'c' },
      ],
    ],
    ['1. one\n2) two', [{ kind: 'ol', items: ['one', 'two'] }]],
    [
      '- a\n1. b',
      [
        { kind: 'ul', items: ['a'] },
        { kind: 'ol', items: ['b'] },
      ],
    ],
    [
      '* a\n\n• b',
      [
        { kind: 'ul', items: ['a'] },
        { kind: 'ul', items: ['b'] },
      ],
    ],
    ['-word', [{ kind: 'p', text: '-word' }]],
    [
      '- a\nafter',
      [
        { kind: 'ul', items: ['a'] },
        { kind: 'p', text: 'after' },
      ],
    ],
    ['  lead  \n\n\n', [{ kind: 'p', text: 'lead' }]],
    ['', []],
  ])('%j', (text, blocks) => {
    expect(textBlocks(text)).toEqual(blocks);
  });
});

describe('inlineMarks', () => {
  const html = (text: string) => renderToStaticMarkup(<>{inlineMarks(text)}</>);
  test.each([
    ['a **bold** b', 'a <strong>bold</strong> b'],
    ['run `npm test` now', 'run <code>npm test</code> now'],
    ['**a** and **b**', '<strong>a</strong> and <strong>b</strong>'],
    ['an **unclosed mark', 'an **unclosed mark'],
    ['`**not bold**`', '<code>**not bold**</code>'],
    ['<b>tag</b> **<i>x</i>**', '&lt;b&gt;tag&lt;/b&gt; <strong>&lt;i&gt;x&lt;/i&gt;</strong>'],
    ['****', '****'],
  ])('%j', (text, markup) => {
    expect(html(text)).toBe(markup);
  });
});

test('AgentText renders paragraphs and lists, numbering lists by itself', () => {
  const { container } = render(<AgentText text={'Plan:\n3. first\n7. **second**\n\n- `x`'} />);
  expect(container.innerHTML).toBe(
    '<div class="agent-text"><p>Plan:</p><ol><li>first</li><li><strong>second</strong></li></ol><ul><li><code>x</code></li></ul></div>',
  );
});

const entry = (tool: string, more: Partial<TraceEntry> = {}): TraceEntry => ({ tool: tool as TraceEntry['tool'], label: tool, summary: '', ok: true, ...more });

describe('traceSummary', () => {
  test.each([
    [
      [
        entry('search_models', { providers: ['fal'], models: ['a', 'b'] }),
        entry('search_models', { providers: ['replicate', 'fal'], models: ['b', 'c'] }),
        entry('run_step'),
      ],
      'Searched fal · Replicate · looked at 3 models · ran 1 step',
    ],
    [[entry('propose_plan'), entry('propose_plan')], 'Planned'],
    [[entry('inspect_model', { models: ['m'] })], 'Looked at 1 model'],
    [[entry('ask_user')], ''],
    [[entry('run_step'), entry('run_step'), entry('propose_plan')], 'Ran 2 steps'],
    [[entry('inspect_model', { providers: ['fal'], models: ['m', 'n'] })], 'Looked at 2 models'],
  ])('%#', (trace, text) => {
    expect(traceSummary(trace)).toBe(text);
  });
});

test.each([
  [{ tier: 'included', provider: null, label: 'Talvo Agent' }, 'Answered by Talvo Agent, included with Talvo'],
  [{ tier: 'key', provider: 'replicate', label: 'Gemini 2.5 Flash' }, 'Answered by Gemini 2.5 Flash on your Replicate account'],
  [{ tier: 'key', provider: null, label: 'Gemini 2.5 Flash' }, 'Answered by Gemini 2.5 Flash'],
])('answeredByText %j', (brain, text) => {
  expect(answeredByText(brain as BrainTag)).toBe(text);
});

test('providerLabel names known providers and keeps unknown ids', () => {
  expect([providerLabel('replicate'), providerLabel('acme')]).toEqual(['Replicate', 'acme']);
});

test.each([
  ['250', 100],
  ['$5', 5],
  ['abc', 0],
  ['', 0],
  ['1.2.3', null],
  ['-3', 3],
  ['0.50', 0.5],
])('the budget field reads %j as %j', (text, budget) => {
  expect(readBudgetField(text)).toBe(budget);
});

describe('AutoRunPopover', () => {
  function open(settings: AgentSettings) {
    const onChange = vi.fn();
    const view = render(<AutoRunPopover settings={settings} onChange={onChange} />);
    fireEvent.click(screen.getByRole('button', { expanded: false }));
    return { onChange, view, field: () => screen.getByLabelText('Budget per plan in US dollars') as HTMLInputElement };
  }

  test.each([
    ['250', '100.00', 100],
    ['$5', '5.00', 5],
    ['letters', '0.00', 0],
    ['1.2.3', '0.50', null],
    ['0.50', '0.50', null],
  ])('typing %j and leaving shows %j', (typed, shown, stored) => {
    const { onChange, field } = open({ auto_run: true, budget_usd: 0.5 });
    fireEvent.change(field(), { target: { value: typed } });
    fireEvent.blur(field());
    expect(field().value).toBe(shown);
    if (stored === null) expect(onChange).not.toHaveBeenCalled();
    else expect(onChange).toHaveBeenCalledWith({ auto_run: true, budget_usd: stored });
  });

  test('labels follow the setting; with auto-run off the field is disabled and the switch still toggles', () => {
    const { onChange, field, view } = open({ auto_run: false, budget_usd: 2 });
    expect(view.container.querySelector('.autorun-long')?.textContent).toBe('Plans wait for your click');
    expect(field().disabled).toBe(true);
    fireEvent.click(screen.getByRole('switch', { name: 'Auto-run' }));
    expect(onChange).toHaveBeenCalledWith({ auto_run: true, budget_usd: 2 });
    view.rerender(<AutoRunPopover settings={{ auto_run: true, budget_usd: 2 }} onChange={onChange} />);
    expect(view.container.querySelector('.autorun-long')?.textContent).toBe('Plans start by themselves · up to $2.00');
    expect(view.container.querySelector('.autorun-short')?.textContent).toBe('Auto · $2.00');
    expect(field().disabled).toBe(false);
  });

  test('Escape and a press outside close the pop-up', () => {
    open({ auto_run: true, budget_usd: 1 });
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { expanded: false }));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('TurnFoot', () => {
  test('shows nothing without brain and trace', () => {
    expect(render(<TurnFoot brain={null} trace={[]} />).container.innerHTML).toBe('');
  });

  test('names who answered and opens the trace list on demand', () => {
    const { container } = render(
      <TurnFoot
        brain={{ tier: 'key', provider: 'replicate', label: 'Gemini 2.5 Flash' }}
        trace={[entry('run_step', { label: 'Ran step', summary: 'done' }), entry('select_output', { ok: false })]}
      />,
    );
    expect(container.querySelector('.brain-tag')?.getAttribute('title')).toBe('Answered by Gemini 2.5 Flash on your Replicate account');
    expect(container.querySelector('.brain-tag .brand')?.getAttribute('title')).toBe('Replicate');
    const toggle = screen.getByRole('button');
    expect(toggle.textContent).toBe('Ran 1 step');
    expect(container.querySelector('.trace-list')).toBeNull();
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    const items = [...container.querySelectorAll('.trace-list li')];
    expect(items.map((li) => [li.className, li.querySelector('.trace-label')?.textContent])).toEqual([
      ['', 'Ran step'],
      ['failed', 'select_output'],
    ]);
  });
});

test('TierMark shows the cpu icon for tier none', () => {
  const { container } = render(<TierMark tier="none" provider={null} />);
  expect(container.querySelector('svg')?.getAttribute('class')).toContain('lucide-cpu');
});

test('LiveStatus reads Stopping while stopping, whatever the label', () => {
  const { container } = render(<LiveStatus label="Searching models" stopping steps={[{ tool: 'run_step', label: 'Ran', summary: 'x', ok: false }]} />);
  expect(container.querySelector('.live-label')?.textContent).toBe('Stopping');
  expect(container.querySelector('.live-steps li')?.className).toBe('failed');
});
