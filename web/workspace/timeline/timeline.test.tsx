import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { Node } from '../../core/records';
import { setHostLost } from '../../bridge/hostLink';
import { holdRun } from '../../core/runsHere';
import { groupTimeline, leadNode } from './groupTimeline';
import { doneLine, EMPTY_TIMELINE, Timeline, timelineSummary, type TimelineProps } from './Timeline';

/** Runs this page carries out in a test, given back after it. */
const held: (() => void)[] = [];
afterEach(() => {
  cleanup();
  held.splice(0).forEach((release) => release());
});

// Each entry row draws one thumbnail: counts the rows drawn, by node title.
const thumbs = vi.hoisted(() => ({ drawn: [] as string[] }));
vi.mock('../../core/marks/NodeThumb', async (original) => {
  const actual = await original<typeof import('../../core/marks/NodeThumb')>();
  return {
    ...actual,
    NodeThumb: (props: Parameters<typeof actual.NodeThumb>[0]) => {
      thumbs.drawn.push(props.node.title);
      return <actual.NodeThumb {...props} />;
    },
  };
});

const node = (id: string, stepId: string | null, status = 'done', more: Partial<Node> = {}): Node => ({
  id,
  project_id: 'p',
  parent_id: null,
  kind: stepId === null ? 'input' : 'generation',
  title: `Node ${id}`,
  provider: stepId === null ? null : 'fal',
  model_id: stepId === null ? null : 'fal-ai/flux',
  model_version: null,
  params_json: JSON.stringify(stepId ? { step_id: stepId } : {}),
  input_node_ids: [],
  output_path: `/p/${id}.png`,
  output_url: null,
  output_hash: null,
  output_kind: 'image',
  cost_usd: null,
  duration_ms: 1500,
  status,
  error: null,
  created_at: '',
  ...more,
});

const show = (nodes: Node[], more: Partial<TimelineProps> = {}) => {
  const props: TimelineProps = { nodes, headId: null, statuses: new Map(), current: {}, onRevert: vi.fn(), onUseAsInput: vi.fn(), onClose: vi.fn(), ...more };
  render(<Timeline {...props} />);
  return props;
};
const rows = () => [...document.querySelectorAll('.tnode')].map((row) => row.querySelector('.tnode-title .ellipsis')?.textContent);

describe('groupTimeline', () => {
  test('orders entries by their newest node; only generations fold by step', () => {
    const nodes = [
      node('a1', 's1'),
      node('in', null),
      node('a2', 's1'),
      node('file', null),
      node('odd', null, 'done', { kind: 'input', params_json: JSON.stringify({ step_id: 's1' }) }),
      node('bad', null, 'done', { kind: 'generation', params_json: '{oops' }),
    ];
    expect(groupTimeline(nodes).map((group) => [group.key, group.nodes.map((n) => n.id)])).toEqual([
      ['bad', ['bad']],
      ['odd', ['odd']],
      ['file', ['file']],
      ['step:s1', ['a1', 'a2']],
      ['in', ['in']],
    ]);
  });

  test.each([
    ["the plan's choice", [node('v1', 's'), node('v2', 's'), node('v3', 's')], { s: 'v2' }, 'v2'],
    ['a choice outside the entry falls back to the newest done', [node('v1', 's'), node('v2', 's'), node('f', 's', 'failed')], { s: 'x' }, 'v2'],
    ['all failed: the newest run', [node('f1', 's', 'failed'), node('f2', 's', 'failed')], {}, 'f2'],
  ])('lead: %s', (_name, nodes, current, lead) => {
    expect(leadNode(groupTimeline(nodes)[0]!, current).id).toBe(lead);
  });
});

describe('Timeline', () => {
  test('empty project: the sentence and "0 artifacts" without cost; the close button', () => {
    const props = show([]);
    expect(screen.getByText(EMPTY_TIMELINE)).toBeTruthy();
    expect(screen.getByText('0 artifacts')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Close the timeline' }));
    expect(props.onClose).toHaveBeenCalled();
  });

  test('head line totals the cost', () => {
    expect(timelineSummary([node('a', 's', 'done', { cost_usd: 0.1 }), node('b', 't', 'done', { cost_usd: 0.05 }), node('c', null)])).toBe(
      '3 artifacts · $0.15',
    );
    expect(timelineSummary([node('a', null)])).toBe('1 artifact');
  });

  test('three runs, the second chosen: led by v2, "3 versions", expanding lists version 3 then version 1', () => {
    show([node('v1', 's'), node('v2', 's'), node('v3', 's')], { current: { s: 'v2' } });
    expect(rows()).toEqual(['Node v2']);
    expect(document.querySelector('.version-pill')?.textContent).toBe('v2');
    const toggle = screen.getByRole('button', { name: '3 versions' });
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(rows()).toEqual(['Node v2', 'Version 3', 'Version 1']);
    expect(screen.getByRole('button', { name: 'Revert to Node v3' })).toBeTruthy();
  });

  test('a step whose runs all failed: no version pill, hidden runs read "Failed run", no actions', () => {
    show([node('f1', 's', 'failed', { error: 'Quota gone' }), node('f2', 's', 'failed')]);
    expect(document.querySelector('.version-pill')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: '2 versions' }));
    expect(rows()).toEqual(['Node f2', 'Failed run']);
    expect(document.querySelector('.tnode-actions')).toBeNull();
    expect([...document.querySelectorAll('.error-text')].map((e) => e.getAttribute('title'))).toEqual(['', 'Quota gone']);
  });

  test('the head keeps use-as-input but has no revert; running rows show their status and no actions', () => {
    const head = node('h', null);
    held.push(holdRun('r'));
    const props = show([head, node('r', 's', 'running')], { headId: 'h', statuses: new Map([['r', 'In queue: 3']]) });
    expect(screen.queryByRole('button', { name: 'Revert to Node h' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Use Node h as input' }));
    expect(props.onUseAsInput).toHaveBeenCalledWith(head);
    expect(screen.getByText('head')).toBeTruthy();
    expect(screen.getByText('In queue: 3', { exact: false })).toBeTruthy();
    expect(document.querySelectorAll('.tnode-actions').length).toBe(1);
    expect(screen.getByText('Image · input')).toBeTruthy();
  });

  // The store keeps a node "running" after the page that ran it went away: it spins only while
  // this page runs it, or while the page can still finish it from its resume record.
  test('a node left running by an earlier page reads interrupted, one the page runs or resumes spins', () => {
    const resumable = node('c', 's3', 'running', { params_json: JSON.stringify({ step_id: 's3', resume: { run: 'run-1', card: {} } }) });
    show([node('cut', 's1', 'running'), node('mine', 's2', 'running'), resumable], { statuses: new Map([['cut', 'In queue: 3']]) });
    const line = (title: string) => [...document.querySelectorAll('.tnode')].find((row) => row.textContent?.includes(title))!;
    const cut = line('Node cut');
    expect([cut.className, cut.querySelector('.tnode-status')?.textContent?.trim(), cut.querySelector('.tnode-status')?.getAttribute('title')]).toEqual([
      'tnode interrupted',
      'interrupted',
      'This run was interrupted.',
    ]);
    expect(cut.querySelector('.spin')).toBeNull();
    expect(line('Node c').querySelectorAll('.spin').length).toBe(2);
    // A run the page starts is running at once, and reads interrupted when the page lets it go unfinished.
    expect(line('Node mine').className).toBe('tnode interrupted');
    let release = () => {};
    act(() => {
      release = holdRun('mine');
    });
    expect([line('Node mine').className, line('Node mine').querySelectorAll('.spin').length]).toEqual(['tnode running', 2]);
    act(release);
    expect(line('Node mine').className).toBe('tnode interrupted');
  });

  // A run cut off with the program ends in the page; behind the "stopped" overlay the row and its
  // thumbnail keep what they showed, and read the run's end once the program is back.
  test('a run that ends while the program is gone still shows running until the program is back', () => {
    const release = holdRun('r');
    held.push(release);
    show([node('r', 's', 'running')], { statuses: new Map([['r', 'Generating']]) });
    const row = () => document.querySelector('.tnode')!;
    const seen = () => [row().className, row().querySelector('.tnode-status')?.textContent?.trim(), row().querySelectorAll('.spin').length];
    expect(seen()).toEqual(['tnode running', 'Generating', 2]);
    try {
      act(() => setHostLost(true));
      act(release);
      expect(seen()).toEqual(['tnode running', 'Generating', 2]);
    } finally {
      act(() => setHostLost(false));
    }
    expect(seen()).toEqual(['tnode interrupted', 'interrupted', 0]);
    expect(row().querySelector('.thumb-sq.danger')).not.toBeNull();
  });

  test.each([
    [{ provider: 'local', cost_usd: null }, 'Image · 1.5 s · free'],
    [{ cost_usd: 0.004 }, 'Image · 1.5 s · $0.0040'],
    [{ cost_usd: 0 }, 'Image · 1.5 s'],
  ])('done line %j', (more, text) => {
    expect(doneLine(node('n', 's', 'done', more))).toBe(text);
  });

  test('a run the user stopped reads stopped, not failed; other failures still read failed', () => {
    show([node('s1', 's', 'failed', { error: 'The run was stopped.' }), node('f1', 't', 'failed', { error: 'Quota gone' })]);
    const lines = [...document.querySelectorAll('.tnode-status')].map((line) => line.textContent?.trim());
    expect(lines.sort()).toEqual(['failed', 'stopped']);
    expect(document.querySelectorAll('.error-text').length).toBe(1);
  });

  test('older entries are asked for near the end of a list with a size, never from the guess before its first layout', () => {
    const entries = Array.from({ length: 12 }, (_, k) => node(`n${k}`, null));
    const whole = () => ({ entries: 50, nodes: 50, costUsd: 0, more: true, onNearEnd: vi.fn() });
    // The read is asked for in a task of its own: the timers run before each look.
    vi.useFakeTimers();
    const height = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get');
    try {
      // No layout here: the list never has a size of its own.
      const unsized = whole();
      show(entries, { whole: unsized });
      act(() => vi.runAllTimers());
      expect(unsized.onNearEnd).not.toHaveBeenCalled();
      cleanup();
      // Laid out, 12 entries fill less than its height: the next page is read.
      height.mockReturnValue(700);
      const sized = whole();
      show(entries, { whole: sized });
      expect(sized.onNearEnd).not.toHaveBeenCalled();
      act(() => vi.runAllTimers());
      expect(sized.onNearEnd).toHaveBeenCalled();
    } finally {
      height.mockRestore();
      vi.useRealTimers();
    }
  });

  test('titles are shown as text, never markup', () => {
    show([node('x', 's', 'done', { title: '<img src=q onerror=alert(1)>' })]);
    expect(document.querySelector('img[src="q"]')).toBeNull();
    expect(rows()).toEqual(['<img src=q onerror=alert(1)>']);
  });
});

test('an older page read in, or a folded step opened, draws again only the entries it changes', () => {
  const newer = [node('a', null), node('b1', 's1'), node('b2', 's1')];
  const props: TimelineProps = { nodes: newer, headId: null, statuses: new Map(), current: {}, onRevert: vi.fn(), onUseAsInput: vi.fn() };
  const view = render(<Timeline {...props} />);
  expect(thumbs.drawn.length).toBeGreaterThan(0);
  thumbs.drawn = [];
  // The same nodes in a new list, with an older one after them.
  view.rerender(<Timeline {...props} nodes={[...newer, node('z', null)]} />);
  expect(thumbs.drawn).toEqual(['Node z']);
  thumbs.drawn = [];
  fireEvent.click(screen.getByRole('button', { name: /2 versions/ }));
  expect(new Set(thumbs.drawn)).toEqual(new Set(['Node b1', 'Node b2']));
});
