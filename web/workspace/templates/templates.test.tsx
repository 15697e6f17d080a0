import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { BUILT_IN_TEMPLATES, type Template, type TemplateField } from '../../agent/templates';
import type { Node } from '../../core/records';
import { fieldPlaceholder, fileCandidates, pickedFiles, preselect } from './templateForm';
import { TemplatesDialog, type TemplatesDialogProps } from './TemplatesDialog';

afterEach(cleanup);

const node = (id: string, kind: string, more: Partial<Node> = {}): Node => ({
  id,
  project_id: 'p',
  parent_id: null,
  kind: 'input',
  title: `File ${id}`,
  provider: null,
  model_id: null,
  model_version: null,
  params_json: '{}',
  input_node_ids: [],
  output_path: `/p/${id}.${kind === 'image' ? 'png' : 'mp4'}`,
  output_url: null,
  output_hash: null,
  output_kind: kind,
  cost_usd: null,
  duration_ms: null,
  status: 'done',
  error: null,
  created_at: '',
  ...more,
});

const field = (name: string, kind: string, more: Partial<TemplateField> = {}): TemplateField => ({ name, label: `Label ${name}`, kind, ...more });

describe('fieldPlaceholder', () => {
  const fields = [field('product', 'text'), field('shot', 'image')];
  test.each([
    [{ default: 'Shop now', placeholder: 'shop.example.com' }, 'Shop now'],
    [{ placeholder: 'shop.example.com' }, 'shop.example.com'],
    [{ default: '', placeholder: 'p' }, 'p'],
    [{}, ''],
    [{ default: '{{product}}. Made for every day.' }, 'Label product. Made for every day.'],
    [{ default: '{{ product }} and {{shot}}' }, 'Label product and Label shot'],
    [{ default: 'About {{nobody}}' }, 'About …'],
    [{ default: '{{not a name}}' }, '{{not a name}}'],
  ])('%j reads %j', (more, shown) => {
    expect(fieldPlaceholder(field('x', 'text', more), fields)).toBe(shown);
  });
});

describe('file candidates', () => {
  test('attached first, then done results newest first, each once; preselection by kind without repeats', () => {
    const older = node('older', 'image');
    const failed = node('failed', 'image', { status: 'failed' });
    const pathless = node('pathless', 'image', { output_path: null });
    const clip = node('clip', 'video');
    const attached = node('attached', 'image');
    const candidates = fileCandidates([attached], [older, clip, failed, pathless, attached]);
    expect(candidates.map((n) => n.id)).toEqual(['attached', 'clip', 'older']);
    const fields = [field('first', 'image'), field('name', 'text'), field('second', 'image'), field('third', 'image'), field('movie', 'video')];
    expect(preselect(fields, candidates)).toEqual({ first: 'attached', second: 'older', movie: 'clip' });
  });

  test('picked files become references by position; a field without a pick is left out', () => {
    const fields = [field('a', 'image'), field('b', 'video'), field('c', 'image')];
    const refs = pickedFiles(fields, { a: 'n1', c: 'gone' }, [node('n1', 'image')]);
    expect(refs).toEqual([
      { reference: 'A1', node_id: 'n1', kind: 'image', title: 'File n1' },
      { reference: 'A2', node_id: 'gone', kind: '', title: '' },
    ]);
  });
});

const mine: Template = {
  id: 'own-1',
  title: 'My poster',
  description: 'Saved from a plan.',
  source: 'mine',
  summary: 'Poster',
  fields: [],
  steps: [{ title: 'Poster', capability: 'text-to-image', prompt: 'a poster' }],
};

function show(more: Partial<TemplatesDialogProps> = {}, list: () => Promise<Template[]> = async () => [...BUILT_IN_TEMPLATES, mine]) {
  const api = { agentTemplates: vi.fn(list), agentDeleteTemplate: vi.fn(async () => undefined) };
  const props: TemplatesDialogProps = { nodes: [], attached: [], onClose: vi.fn(), onUse: vi.fn(), onAttach: vi.fn(), api, ...more };
  const view = render(<TemplatesDialog {...props} />);
  return { props, api, view };
}

describe('TemplatesDialog', () => {
  test('lists the templates with their step counts; an own one deletes without opening and the list is read again', async () => {
    const { api } = show();
    expect(document.querySelector('.templates-list .spin')).toBeTruthy();
    await act(async () => undefined);
    expect([...document.querySelectorAll('.template-steps')].map((n) => n.textContent)).toEqual(['8 steps', '8 steps', '4 steps', '1 steps · yours']);
    fireEvent.click(screen.getByRole('button', { name: 'Delete My poster' }));
    await act(async () => undefined);
    expect(api.agentDeleteTemplate).toHaveBeenCalledWith('own-1');
    expect(api.agentTemplates).toHaveBeenCalledTimes(2);
    expect(screen.getByRole('dialog', { name: 'Templates' }).querySelector('.template-form')).toBeNull();
  });

  test('a list that cannot be read shows its text instead of the spinner', async () => {
    show({}, async () => Promise.reject(new Error('The store is locked.')));
    await act(async () => undefined);
    expect(document.querySelector('.templates-list .small.issue')?.textContent).toBe('The store is locked.');
    expect(document.querySelector('.templates-list .spin')).toBeNull();
  });

  test("the form preselects the photo, names its choices by platform and stops at the check's sentence", async () => {
    const photo = node('photo', 'image');
    const { props } = show({ attached: [photo] });
    await act(async () => undefined);
    fireEvent.keyDown(screen.getByText('Product shot to ad').closest('.template-card')!, { key: 'Enter' });
    expect(screen.getByRole('heading').textContent).toBe('Product shot to ad');
    expect(document.querySelector('.template-file.picked')?.getAttribute('title')).toBe('File photo');
    expect(screen.getByText('Attach an image')).toBeTruthy();
    expect(screen.getByText('Setting 1 (optional)')).toBeTruthy();
    expect([...document.querySelectorAll('option')].map((o) => o.textContent)).toContain('Instagram Reels');
    expect((screen.getByPlaceholderText('Product. Made for every day.') as HTMLInputElement).value).toBe('');

    fireEvent.click(screen.getByRole('button', { name: /Make the plan/ }));
    expect(document.querySelector('.template-form .small.issue')?.textContent).toBe('Fill in "Product".');
    expect(props.onUse).not.toHaveBeenCalled();

    fireEvent.change(screen.getByPlaceholderText('NOVA perfume'), { target: { value: 'NOVA' } });
    fireEvent.click(screen.getByRole('button', { name: /Make the plan/ }));
    expect(props.onUse).toHaveBeenCalledWith('product-ad', { product: 'NOVA' }, ['photo']);
    expect(props.onClose).toHaveBeenCalled();
  });

  test('without a photo the check asks for one; back returns to the list', async () => {
    show();
    await act(async () => undefined);
    fireEvent.click(screen.getByText('Product shot to ad'));
    fireEvent.change(screen.getByPlaceholderText('NOVA perfume'), { target: { value: 'NOVA' } });
    fireEvent.click(screen.getByRole('button', { name: /Make the plan/ }));
    expect(document.querySelector('.template-form .small.issue')?.textContent).toBe('Pick product photo for this template.');
    fireEvent.click(screen.getByRole('button', { name: 'Back to templates' }));
    expect(document.querySelector('.templates-list')).toBeTruthy();
  });

  test('Escape anywhere and a press on the backdrop close it; a press inside does not', async () => {
    const { props } = show();
    await act(async () => undefined);
    fireEvent.mouseDown(screen.getByRole('dialog'));
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector('.modal-backdrop')!);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });

  test('Space opens a card and its first field takes the focus; Escape goes back to that card, then closes', async () => {
    const { props } = show();
    await act(async () => undefined);
    const card = screen.getByText('Product shot to ad').closest<HTMLElement>('.template-card')!;
    card.focus();
    fireEvent.keyDown(card, { key: ' ' });
    expect(screen.getByRole('heading').textContent).toBe('Product shot to ad');
    expect(document.activeElement).toBe(document.querySelector('.template-form input, .template-form select, .template-form textarea'));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(props.onClose).not.toHaveBeenCalled();
    expect(document.querySelector('.templates-list')).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByText('Product shot to ad').closest('.template-card'));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });
});
