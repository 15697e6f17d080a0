import { cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { Node } from '../records';
import { holdRun } from '../runsHere';
import { mediaReads } from '../testing/mediaReads';
import { BRAND_ART } from './brandArt';
import { BrandMark, ModelMark } from './BrandMark';
import { BRAND_TABLE, brandOf, viaLabel } from './brands';
import { kindLabel } from './KindIcon';
import { NodeThumb } from './NodeThumb';
import { openExternal, webAddress } from './openExternal';
import { openUrl } from '../services/opener';
import { nodeRecord } from '../../bridge/testing/nodeRecord';

vi.mock('../services/opener', () => ({ openUrl: vi.fn(() => Promise.resolve()) }));

const makeStill = vi.fn(async (source: string) => (source.includes('unreadable') ? null : { url: `blob:still-of-${source}`, width: 320, height: 240 }));
beforeEach(() => {
  makeStill.mockClear();
});
afterEach(cleanup);

test.each([
  ['fal-ai/flux-pro/v1.1', 'fal', 'flux'],
  ['fal-ai/wizper', 'fal', 'openai'],
  ['fal-ai/stable-audio', 'fal', 'udio'],
  ['fal-ai/kling-video/v2/master', 'fal', 'kling'],
  ['FAL-AI/Nano-Banana/edit', 'fal', 'nanobanana'],
  ['fal-ai/sync-lipsync/v2', 'fal', 'sync'],
  ['bytedance/omnihuman', 'replicate', 'bytedance'],
  ['wan-video/wan-2.2-i2v', 'replicate', 'alibaba'],
  ['some-lab/unheard-of', 'replicate', 'replicate'],
  ['eleven_multilingual_v2', 'elevenlabs', 'elevenlabs'],
])('brandOf(%s, %s) is %s', (model, provider, brand) => {
  expect(brandOf(model, provider)).toBe(brand);
});

test.each([
  ['fal-ai/flux/dev', 'fal', 'via fal'],
  ['flux-1.1-pro', 'replicate', 'via Replicate'],
  ['whisper-large', 'local', null],
  ['elevenlabs/scribe', 'elevenlabs', null],
  ['unheard-of', 'newcloud', null],
  ['fal-ai/flux/dev', 'newcloud', 'via newcloud'],
  ['fal-ai/flux/dev', '', null],
])('viaLabel(%s, %s)', (model, provider, label) => {
  expect(viaLabel(model, provider)).toBe(label);
});

test('every brand the table gives has a mark', () => {
  const missing = [...new Set(BRAND_TABLE.map(([, brand]) => brand))].filter((brand) => !(brand in BRAND_ART));
  expect(missing).toEqual([]);
});

test('BrandMark: higgsfield shows the wavespeed mark; an unknown id its letter at 0.6 of the size', () => {
  const { container } = render(
    <>
      <BrandMark id="higgsfield" size={20} />
      <BrandMark id="wavespeed" size={20} />
      <BrandMark id="zeta" size={20} className="x" />
    </>,
  );
  const [higgsfield, wavespeed, zeta] = [...container.querySelectorAll('span')] as HTMLElement[];
  expect(higgsfield!.innerHTML).toBe(wavespeed!.innerHTML);
  expect(higgsfield!.title).toBe('higgsfield');
  expect(higgsfield!.style.width).toBe('20px');
  expect(zeta!.className).toBe('brand fallback x');
  expect(zeta!.dataset.letter).toBe('Z');
  expect(zeta!.style.fontSize).toBe('12px');
});

test('ModelMark: a local tool shows the device, a model its maker', () => {
  const { container } = render(
    <>
      <ModelMark modelId="demucs" provider="local" size={14} />
      <ModelMark modelId="fal-ai/flux/dev" provider="fal" size={14} />
    </>,
  );
  expect(container.querySelector('[aria-label="On this device"]')).toBeTruthy();
  expect((container.querySelector('.brand') as HTMLElement).title).toBe('flux');
});

function node(fields: Partial<Node>): Node {
  return nodeRecord({
    id: 'n1',
    project_id: 'p1',
    kind: 'generation',
    title: 'Beach at dusk',
    provider: 'fal',
    model_id: 'fal-ai/flux/dev',
    created_at: '2026-01-01T00:00:00Z',
    ...fields,
  });
}

test.each([
  ['failed', { status: 'failed' }, 'DIV', 'thumb-sq empty danger'],
  ['an image', { output_kind: 'image', output_path: 'https://cdn.example/a.png' }, 'IMG', 'thumb-sq'],
  ['a video, until its still is made', { output_kind: 'video', output_path: 'artifacts/v.mp4' }, 'DIV', 'thumb-sq tile kind-video'],
  ['audio', { output_kind: 'audio', output_path: 'artifacts/a.mp3' }, 'DIV', 'thumb-sq tile kind-audio'],
  ['an image without a file', { output_kind: 'image' }, 'DIV', 'thumb-sq tile kind-image'],
  ['no kind', {}, 'DIV', 'thumb-sq tile kind-file'],
] as const)('NodeThumb of %s', (_name, fields, tag, className) => {
  const { container } = render(<NodeThumb node={node(fields as Partial<Node>)} />);
  const thumb = container.firstElementChild as HTMLElement;
  expect(thumb.tagName).toBe(tag);
  expect(thumb.className).toBe(className);
  expect([thumb.style.width, thumb.style.height]).toEqual(['44px', '44px']);
});

// A node the store keeps running spins only while this page runs it (or can still finish it
// from its resume record); one left by an earlier page ended without a result.
test.each([
  ['run by this page, whatever its kind', true, {}, 'thumb-sq empty', true],
  ['left by an earlier page', false, {}, 'thumb-sq empty danger', false],
  ['left by an earlier page with a resume record', false, { params_json: JSON.stringify({ resume: { run: 'r1', card: {} } }) }, 'thumb-sq empty', true],
] as const)('NodeThumb of a running node %s', (_name, here, fields, className, spins) => {
  const release = here ? holdRun('n1') : () => {};
  try {
    const { container } = render(<NodeThumb node={node({ status: 'running', output_kind: 'image', output_path: 'a.png', ...fields })} />);
    const thumb = container.firstElementChild as HTMLElement;
    expect([thumb.tagName, thumb.className, thumb.querySelector('.spin') !== null]).toEqual(['DIV', className, spins]);
  } finally {
    release();
  }
});

test('NodeThumb: a wide box, and its icon scaled from the height', () => {
  const { container } = render(<NodeThumb node={node({ output_kind: '3d' })} size={34} width={60} />);
  const thumb = container.firstElementChild as HTMLElement;
  expect([thumb.style.width, thumb.style.height]).toEqual(['60px', '34px']);
  expect(thumb.querySelector('svg')?.getAttribute('width')).toBe('13');
});

test('a video thumbnail is its still picture, made once per file, never a player', async () => {
  const video = node({ output_kind: 'video', output_path: 'https://cdn.example/v.mp4', title: 'Teaser' });
  const { container } = render(
    <>
      <NodeThumb node={video} />
      <NodeThumb node={video} size={30} />
      <NodeThumb node={node({ output_kind: 'video', output_path: 'https://cdn.example/unreadable.mp4' })} />
    </>,
    { wrapper: mediaReads({ still: makeStill }) },
  );
  await waitFor(() => expect(container.querySelectorAll('img')).toHaveLength(2));
  for (const img of container.querySelectorAll('img')) {
    expect(img.getAttribute('src')).toBe('blob:still-of-https://cdn.example/v.mp4');
    expect(img.getAttribute('alt')).toBe('Teaser');
  }
  expect(makeStill).toHaveBeenCalledTimes(2);
  // A file whose still cannot be made shows the kind's tile.
  expect(container.querySelector('.thumb-sq.tile.kind-video')).toBeTruthy();
  expect(container.querySelector('video')).toBeNull();
});

test.each([
  ['image', 'Image'],
  ['video', 'Video'],
  ['audio', 'Audio'],
  ['3d', '3D model'],
  ['text', 'Text'],
  ['pdf', 'File'],
  [null, 'File'],
  ['toString', 'File'],
])('kindLabel(%s) is %s', (kind, label) => {
  expect(kindLabel(kind)).toBe(label);
});

test('openExternal hands the address to the shell as it is', async () => {
  await openExternal('mailto:help@talvo.example');
  expect(openUrl).toHaveBeenCalledWith('mailto:help@talvo.example');
  vi.mocked(openUrl).mockRejectedValueOnce('No application can open this address.');
  await expect(openExternal('https://talvo.example')).rejects.toBe('No application can open this address.');
});

test.each([
  ['https://talvo.example/terms', 'https://talvo.example/terms'],
  ['http://talvo.example', 'http://talvo.example/'],
  ['javascript:alert(1)', null],
  ['file:///etc/passwd', null],
  ['/terms', null],
  ['', null],
])('webAddress(%s)', (text, address) => {
  expect(webAddress(text)).toBe(address);
});
