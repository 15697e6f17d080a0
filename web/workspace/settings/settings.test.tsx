import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import type { FieldPresentation } from '../../catalogue/fieldPresentation';
import { emptyInputField, emptyModelCard, type InputField, type PreparedInputs } from '../../core/modelCards';
import type { Node } from '../../core/records';
import { ChoiceCombo } from './ChoiceCombo';
import { FieldRow, type FieldRowProps } from './FieldRow';
import { chooseMedia, choiceKey, setField, shapeSize, sliderStep } from './settingsEdits';
import { StepSettingsPanel, type StepSettingsPanelProps } from './StepSettingsPanel';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const field = (over: Partial<InputField>): InputField => ({ ...emptyInputField('f', 'F', 'number'), ...over });
const ui = (over: Partial<FieldPresentation>): FieldPresentation => ({
  label: 'Field',
  help: '',
  control: 'text',
  choices: [],
  low: '',
  high: '',
  unit: 's',
  shapes: false,
  free: false,
  advanced: false,
  hidden: false,
  known: true,
  ...over,
});
const prepared = (over: Partial<PreparedInputs>): PreparedInputs => ({ fields: [], values: {}, media: [], agent_set: [], missing: [], notes: [], ...over });

function row(over: Partial<FieldRowProps>) {
  const onChange = vi.fn();
  const view = render(<FieldRow f={field({})} ui={ui({})} agent={false} missing={false} onChange={onChange} {...over} />);
  return { onChange, ...view };
}

describe('the edits', () => {
  test('choiceKey: 1024 and "1024" are the same choice', () => {
    expect(choiceKey(1024)).toBe(choiceKey('1024'));
    expect(choiceKey({ w: 1 })).toBe('{"w":1}');
  });

  test('setting a field back to its default drops the entry, the agent mark and the missing name', () => {
    const start = prepared({ values: { steps: 30 }, agent_set: ['steps', 'seed'], missing: ['steps'] });
    const back = setField(start, 'steps', 28, 28);
    expect(back.values).toEqual({});
    expect(back.agent_set).toEqual(['seed']);
    expect(back.missing).toEqual([]);
    expect(setField(start, 'steps', 40, 28).values).toEqual({ steps: 40 });
    expect(setField(start, 'steps', '', 28).values).toEqual({});
  });

  test('a single slot empties when its node is pressed again and becomes missing when required', () => {
    const start = prepared({
      media: [
        { name: 'image_url', label: 'Photo', kind: 'image', multiple: false, required: true, node_ids: ['a'] },
        { name: 'refs', label: 'References', kind: 'image', multiple: true, required: false, node_ids: ['a'] },
      ],
      missing: ['prompt'],
    });
    const emptied = chooseMedia(start, 'image_url', 'a');
    expect(emptied.media[0]!.node_ids).toEqual([]);
    expect(emptied.missing).toEqual(['image_url', 'prompt']);
    expect(chooseMedia(emptied, 'image_url', 'b').media[0]!.node_ids).toEqual(['b']);
    expect(chooseMedia(emptied, 'image_url', 'b').missing).toEqual(['prompt']);
    expect(chooseMedia(start, 'refs', 'b').media[1]!.node_ids).toEqual(['a', 'b']);
    expect(chooseMedia(start, 'refs', 'a').media[1]!.node_ids).toEqual([]);
  });

  test.each([
    [true, 1, 50, 1],
    [false, 0, 1, 0.05],
    [false, 0, 10, 0.5],
    [false, 0, 100, 1],
  ])('slider of an integer %s field from %d to %d steps by %d', (integer, low, high, step) => {
    expect(sliderStep(integer, low, high)).toBe(step);
  });

  test.each([
    ['9:16', { width: 7.875, height: 14 }],
    ['1:1', { width: 14, height: 14 }],
    ['32:9', { width: 14, height: 5 }],
    ['2.39:1', { width: 14, height: 14 / 2.39 }],
    ['square', null],
  ])('ShapeGlyph of %s', (ratio, size) => {
    expect(shapeSize(ratio)).toEqual(size);
  });
});

describe('FieldRow controls', () => {
  test('seconds in milliseconds: 2500 shows 2.5, typing 3 reports 3000, an integer field rounds 2.0004 to 2000', () => {
    const seconds = ui({ control: 'seconds', unit: 'ms' });
    const first = row({ f: field({ kind: 'integer' }), ui: seconds, value: 2500 });
    const input = first.container.querySelector('input') as HTMLInputElement;
    expect(input.value).toBe('2.5');
    fireEvent.change(input, { target: { value: '3' } });
    fireEvent.change(input, { target: { value: '2.0004' } });
    fireEvent.change(input, { target: { value: '' } });
    expect(first.onChange.mock.calls).toEqual([[3000], [2000], [undefined]]);
  });

  test('chips mark the shown choice by key and draw shapes; a select offers "Choose" until a value is set', () => {
    const choices = [
      { value: '9:16', label: 'Tall' },
      { value: 1024, label: 'Big' },
    ];
    const chips = row({ ui: ui({ control: 'chips', choices, shapes: true }), value: '1024' });
    expect(screen.getByRole('radio', { name: 'Big' }).getAttribute('aria-checked')).toBe('true');
    expect(chips.container.querySelector('.field-chip .shape-box')).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: 'Tall' }));
    expect(chips.onChange).toHaveBeenCalledWith('9:16');
    cleanup();
    const select = row({ ui: ui({ control: 'select', choices }) });
    expect([...select.container.querySelectorAll('option')].map((option) => option.textContent)).toEqual(['Choose', 'Tall', 'Big']);
    fireEvent.change(select.container.querySelector('select')!, { target: { value: '1024' } });
    expect(select.onChange).toHaveBeenCalledWith(1024);
    select.rerender(<FieldRow f={field({})} ui={ui({ control: 'select', choices })} value={1024} agent={false} missing={false} onChange={vi.fn()} />);
    expect([...select.container.querySelectorAll('option')].map((option) => option.textContent)).toEqual(['Tall', 'Big']);
  });

  test('invalid JSON marks the row and reports nothing until it parses', () => {
    const { container, onChange } = row({ f: field({ kind: 'json' }), ui: ui({ control: 'json' }), value: { a: 1 } });
    const area = container.querySelector('textarea') as HTMLTextAreaElement;
    fireEvent.change(area, { target: { value: '{oops' } });
    fireEvent.blur(area);
    expect(onChange).not.toHaveBeenCalled();
    expect(container.querySelector('.field-error')?.textContent).toBe("This isn't valid. Leave it empty and Talvo fills it in.");
    expect(container.querySelector('.field-cell.missing')).toBeTruthy();
    fireEvent.change(area, { target: { value: '[1]' } });
    fireEvent.blur(area);
    expect(onChange).toHaveBeenCalledWith([1]);
    expect(container.querySelector('.field-error')).toBeNull();
  });

  test('a slider shows Auto without a number; the reset button reports absent; help is text', () => {
    const { container, onChange } = row({
      f: field({ minimum: 0, maximum: 10, default: 5 }),
      ui: ui({ control: 'slider', low: 'Freer', high: 'Closer', help: '<b>bold</b>' }),
      value: 7.256,
    });
    expect(container.querySelector('.slider-value')?.textContent).toBe('7.26');
    expect(container.querySelector('input[type="range"]')?.getAttribute('step')).toBe('0.5');
    expect(container.querySelector('.field-help')?.textContent).toBe('<b>bold</b>');
    fireEvent.click(screen.getByTitle('Back to the default'));
    expect(onChange).toHaveBeenCalledWith(undefined);
    cleanup();
    const auto = row({ f: field({ default: null }), ui: ui({ control: 'slider' }) });
    expect(auto.container.querySelector('.slider-value')?.textContent).toBe('Auto');
    // The thumb sits mid-range, but what is read out is what is shown.
    expect(screen.getByRole('slider').getAttribute('aria-valuetext')).toBe('Auto');
    cleanup();
    row({ f: field({ minimum: 0, maximum: 10 }), ui: ui({ control: 'slider' }), value: 7.256 });
    expect(screen.getByRole('slider').getAttribute('aria-valuetext')).toBe('7.26');
  });

  test('seed: random draws a whole number, fixed goes back to random', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.1234567);
    const random = row({ ui: ui({ control: 'seed' }) });
    fireEvent.click(screen.getByRole('switch', { name: 'Random each time' }));
    expect(random.onChange).toHaveBeenCalledWith(123456);
    cleanup();
    const fixed = row({ ui: ui({ control: 'seed' }), value: 42 });
    expect(screen.getByText('Fixed:')).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'Random each time' }));
    expect(fixed.onChange).toHaveBeenCalledWith(undefined);
    vi.restoreAllMocks();
  });
});

describe('ChoiceCombo', () => {
  const choices = Array.from({ length: 12 }, (_, i) => ({ value: `voice-${i}`, label: `Voice ${i}` }));

  test('lists at most 8 matches; Enter takes the first even when free text is allowed', () => {
    const onChange = vi.fn();
    render(<ChoiceCombo ui={ui({ control: 'combo', choices, free: true, label: 'Voice' })} value="voice-3" onChange={onChange} />);
    const box = screen.getByRole('combobox') as HTMLInputElement;
    expect(box.value).toBe('Voice 3');
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: 'voice' } });
    expect(screen.getAllByRole('option')).toHaveLength(8);
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(onChange).toHaveBeenCalledWith('voice-0');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  test('focus keeps the value; the arrows walk the matches as the active descendant and Enter takes the active one', () => {
    const onChange = vi.fn();
    render(<ChoiceCombo ui={ui({ control: 'combo', choices, label: 'Voice' })} value="voice-3" onChange={onChange} />);
    const box = screen.getByRole('combobox') as HTMLInputElement;
    fireEvent.focus(box);
    expect([box.value, box.getAttribute('aria-expanded')]).toEqual(['Voice 3', 'false']);
    fireEvent.change(box, { target: { value: 'voice 1' } });
    const active = () => {
      const id = box.getAttribute('aria-activedescendant');
      return id === null ? null : document.getElementById(id)?.textContent;
    };
    expect(box.getAttribute('aria-controls')).toBe(screen.getByRole('listbox').id);
    expect([screen.getAllByRole('option').map((o) => o.textContent), active()]).toEqual([['Voice 1', 'Voice 10', 'Voice 11'], null]);
    const keys: [string, string][] = [
      ['ArrowDown', 'Voice 1'],
      ['ArrowDown', 'Voice 10'],
      ['End', 'Voice 11'],
      ['ArrowDown', 'Voice 1'],
      ['ArrowUp', 'Voice 11'],
      ['Home', 'Voice 1'],
      ['ArrowDown', 'Voice 10'],
    ];
    for (const [key, shown] of keys) {
      fireEvent.keyDown(box, { key });
      expect([key, active()]).toEqual([key, shown]);
    }
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(onChange).toHaveBeenCalledWith('voice-10');
    expect(screen.queryByRole('listbox')).toBeNull();
    // A closed list opens on ArrowDown at the first choice, on ArrowUp at the last shown.
    fireEvent.keyDown(box, { key: 'ArrowUp' });
    expect([screen.getAllByRole('option'), active()]).toEqual([expect.any(Array), 'Voice 7']);
    expect(screen.getAllByRole('option')).toHaveLength(8);
  });

  test('free text is taken on Enter without a match and 150 ms after leaving; Escape reports nothing', () => {
    vi.useFakeTimers();
    const onChange = vi.fn();
    render(<ChoiceCombo ui={ui({ control: 'combo', choices, free: true })} value={null} onChange={onChange} />);
    const box = screen.getByRole('combobox');
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: '  Ada  ' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(onChange).toHaveBeenLastCalledWith('Ada');
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: 'Grace' } });
    fireEvent.keyDown(box, { key: 'Escape' });
    fireEvent.focus(box);
    fireEvent.change(box, { target: { value: 'Linus ' } });
    fireEvent.blur(box);
    act(() => vi.advanceTimersByTime(149));
    expect(onChange).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(1));
    expect(onChange).toHaveBeenLastCalledWith('Linus');
  });
});

describe('StepSettingsPanel', () => {
  const card = { ...emptyModelCard(), provider: 'fal', model_id: 'fal-ai/flux/dev', display_name: 'FLUX dev', price_label: null };
  const image = { id: 'img', title: 'photo.png', status: 'done', output_kind: 'image', output_path: 'blob:i' } as Node;
  const panel = (over: Partial<StepSettingsPanelProps>) => {
    const onChange = vi.fn();
    const onRun = vi.fn();
    const props: StepSettingsPanelProps = {
      card,
      prepared: null,
      loading: false,
      running: false,
      options: [{ node: image, label: 'photo.png' }],
      onChange,
      onRun,
      onClose: vi.fn(),
      fetchHelp: async () => ({}),
      ...over,
    };
    return { onChange, onRun, ...render(<StepSettingsPanel {...props} />) };
  };

  test('missing inputs read "Needs" and disable Run; the agent note counts its settings', async () => {
    const fields = [
      field({ name: 'num_inference_steps', label: 'Steps', kind: 'integer', minimum: 1, maximum: 50, default: 28 }),
      field({ name: 'image_url', label: 'Image', kind: 'media', media_kind: 'image', required: true }),
    ];
    const { onChange } = panel({
      prepared: prepared({
        fields,
        values: { num_inference_steps: 40 },
        agent_set: ['num_inference_steps'],
        media: [{ name: 'image_url', label: 'Photo', kind: 'image', multiple: false, required: true, node_ids: [] }],
        missing: ['image_url'],
      }),
    });
    await act(async () => undefined);
    expect(screen.getByRole('region', { name: 'Settings for FLUX dev' })).toBeTruthy();
    expect(screen.getByText(/The agent tuned one setting for this request/u)).toBeTruthy();
    expect(document.querySelector('.params-foot .error-text')?.textContent).toBe('Needs Photo');
    expect((screen.getByRole('button', { name: 'Run' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(screen.getByTitle('photo.png'));
    expect(onChange.mock.calls[0]![0].missing).toEqual([]);
    expect(onChange.mock.calls[0]![0].media[0].node_ids).toEqual(['img']);
  });

  test('a value outside the bounds reads "Check" with its label; no fields reads the defaults line', async () => {
    const steps = field({ name: 'num_inference_steps', label: 'Steps', kind: 'integer', minimum: 1, maximum: 50, default: 28 });
    panel({ prepared: prepared({ fields: [steps], values: { num_inference_steps: 80 } }) });
    await act(async () => undefined);
    expect(document.querySelector('.params-foot .error-text')?.textContent).toMatch(/^Check /u);
    expect((screen.getByRole('button', { name: 'Run' }) as HTMLButtonElement).disabled).toBe(true);
    cleanup();
    const { onRun } = panel({ prepared: prepared({}) });
    expect(screen.getByText('This model publishes no settings. It runs with its defaults.')).toBeTruthy();
    expect(screen.getByText('Billed to your account')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    expect(onRun).toHaveBeenCalled();
  });

  test('help that arrives for a field list the panel has left is dropped', async () => {
    const answers: ((map: Record<string, { help: string }>) => void)[] = [];
    const fetchHelp = () => new Promise<Record<string, { help: string }>>((done) => answers.push(done));
    const mystery = field({ name: 'zeta_mode', label: 'zeta_mode', kind: 'text' });
    const first = prepared({ fields: [mystery] });
    const { rerender } = panel({ prepared: first, fetchHelp });
    const second = prepared({ fields: [{ ...mystery }] });
    rerender(
      <StepSettingsPanel
        card={card}
        prepared={second}
        loading={false}
        running={false}
        options={[]}
        onChange={vi.fn()}
        onRun={vi.fn()}
        onClose={vi.fn()}
        fetchHelp={fetchHelp}
      />,
    );
    await act(async () => answers[0]!({ zeta_mode: { help: 'Old help' } }));
    expect(screen.queryByText('Old help')).toBeNull();
    await act(async () => answers[1]!({ zeta_mode: { help: 'New help' } }));
    expect(screen.getByText('New help')).toBeTruthy();
  });

  test('while loading it says so and Run waits', () => {
    panel({ loading: true });
    expect(screen.getByText("Reading the model's inputs and choosing settings")).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Run' }) as HTMLButtonElement).disabled).toBe(true);
  });
});
