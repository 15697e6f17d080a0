import { describe, expect, it } from 'vitest';
import { CAPABILITIES } from './capabilities';
import type { MediaSlot, PreparedInputs } from '../core/modelCards';
import expectedFields from './fixtures/local-tool-fields.json';
import { LOCAL_TOOL_FIELDS, assignToolInputs, isLocalTool, localToolCard, localToolCards, localToolFields, localToolId, type StepInput } from './localTools';

describe('on-device tool cards', () => {
  it('offers each tool as a free local model', () => {
    expect(localToolCard('trim-video')).toEqual({
      provider: 'local',
      model_id: 'local/trim-video',
      display_name: 'Trim video',
      category: 'trim-video',
      description: 'Cut a video down to the part between two times',
      tags: ['local', 'video'],
      thumbnail_url: null,
      page_url: null,
      price_label: 'Free · on this device',
      unit_price: 0,
      unit: 'request',
      run_count: null,
      score: 1000,
      recommended: true,
      featured: true,
    });
    expect(localToolCards('extract-frame')[0]?.tags).toEqual(['local', 'image']);
    expect(localToolCard('text-to-image')).toBeNull();
    expect(localToolCards('other')).toEqual([]);
  });

  it.each([
    ['local/convert', 'convert'],
    ['local/unknown', null],
    ['local/text-to-image', null],
    ['convert', null],
    ['fal-ai/local/convert', null],
  ])('localToolId(%j) is %j', (modelId, id) => {
    expect(localToolId(modelId)).toBe(id);
  });

  it('knows which capabilities are on-device tools', () => {
    expect(isLocalTool('mix-audio')).toBe(true);
    expect(isLocalTool('music')).toBe(false);
    expect(isLocalTool('nope')).toBe(false);
  });
});

describe('on-device tool fields', () => {
  it('lists every tool’s fields exactly', () => {
    const local = CAPABILITIES.filter((c) => c.local).map((c) => c.id);
    expect(Object.keys(LOCAL_TOOL_FIELDS)).toEqual(local);
    const actual = Object.fromEntries(local.map((id) => [id, localToolFields(`local/${id}`)]));
    expect(JSON.stringify(actual)).toBe(JSON.stringify(expectedFields));
  });

  it('hands out a fresh copy each call', () => {
    const first = localToolFields('local/trim-video');
    first[0]!.label = 'changed';
    (first[3]!.enum_values as string[]).push('extra');
    first.pop();
    const second = localToolFields('local/trim-video');
    expect(second).toHaveLength(5);
    expect(second[0]!.label).toBe('Video');
    expect(second[3]!.enum_values).toEqual(['off', 'before', 'from', 'after']);
    expect(localToolFields('fal-ai/flux')).toEqual([]);
  });
});

function preparedWith(...slots: [string, boolean][]): PreparedInputs {
  const media: MediaSlot[] = slots.map(([name, multiple]) => ({
    name,
    label: name,
    kind: 'file',
    multiple,
    required: true,
    node_ids: [],
  }));
  return { fields: [], values: { keep: 1 }, media, agent_set: [], missing: [], notes: [] };
}

let counter = 0;
function input(kind: string, title = '', capability?: string): StepInput {
  counter += 1;
  return { reference: `A${counter}`, node_id: `${kind}-${title || counter}`, kind, title, capability };
}

const slotsOf = (prepared: PreparedInputs) => Object.fromEntries(prepared.media.map((slot) => [slot.name, slot.node_ids]));

describe('assignToolInputs', () => {
  const overlayTool = () => preparedWith(['base', false], ['overlay', false]);

  it.each([
    ['a video and a logo', [input('video', 'clip'), input('image', 'Poster'), input('image', 'Brand LOGO')], 'video-clip', 'image-Brand LOGO'],
    ['a video and a plain image', [input('image', 'one'), input('video', 'clip')], 'video-clip', 'image-one'],
    ['a lone watermark', [input('image', 'watermark')], null, 'image-watermark'],
    ['a lone photo', [input('image', 'holiday')], 'image-holiday', null],
    ['two plain images', [input('image', 'first'), input('image', 'second')], 'image-first', 'image-second'],
    ['a sticker among images', [input('image', 'Sticker'), input('image', 'b'), input('image', 'c')], 'image-b', 'image-Sticker'],
    ['nothing usable', [input('audio', 'x')], null, null],
  ])('overlay with %s', (_, inputs, base, overlay) => {
    const prepared = overlayTool();
    prepared.media[0]!.node_ids = ['stale'];
    assignToolInputs(prepared, inputs);
    expect(slotsOf(prepared)).toEqual({ base: base ? [base] : [], overlay: overlay ? [overlay] : [] });
    expect(prepared.values).toEqual({ keep: 1 });
  });

  const filmTool = () => preparedWith(['clips', true], ['narrations', true], ['voiceover', false], ['music', false]);
  const clips = () => [input('video', 'c1'), input('video', 'c2'), input('video', 'c3')];

  it.each([
    ['music and a voice for three clips', [...clips(), input('audio', 'm', 'music'), input('audio', 'v', 'text-to-speech')], [], ['audio-v'], ['audio-m']],
    ['a voice for one clip', [input('video', 'c1'), input('audio', 'm', 'music'), input('audio', 'v', 'text-to-speech')], ['audio-v'], [], ['audio-m']],
    ['one sound for three clips', [...clips(), input('audio', 's', 'text-to-speech')], [], [], ['audio-s']],
    ['two sounds for two clips', [input('video', 'c1'), input('video', 'c2'), input('audio', 'n'), input('audio', 'm', 'music')], ['audio-n'], [], ['audio-m']],
    ['more sounds than clips', [input('video', 'c1'), input('audio', 'a'), input('audio', 'b')], ['audio-a'], [], ['audio-b']],
    ['one sound per clip', [input('video', 'c1'), input('audio', 'a')], ['audio-a'], [], []],
  ])('film with %s', (_, inputs, narrations, voiceover, music) => {
    const prepared = filmTool();
    prepared.media[2]!.node_ids = ['stale'];
    assignToolInputs(prepared, inputs);
    const slots = slotsOf(prepared);
    expect(slots.clips).toEqual(inputs.filter((i) => i.kind === 'video').map((i) => i.node_id));
    expect([slots.narrations, slots.voiceover, slots.music]).toEqual([narrations, voiceover, music]);
  });

  it('puts a video, else an image, under the added audio, and never replaces a placed one', () => {
    const withImage = preparedWith(['video', false], ['audio', true]);
    assignToolInputs(withImage, [input('audio', 'a'), input('image', 'poster')]);
    expect(slotsOf(withImage).video).toEqual(['image-poster']);
    const withVideo = preparedWith(['video', false], ['audio', true]);
    assignToolInputs(withVideo, [input('image', 'poster'), input('video', 'v')]);
    expect(slotsOf(withVideo).video).toEqual(['video-v']);
    const placed = preparedWith(['video', false], ['audio', true]);
    placed.media[0]!.node_ids = ['kept'];
    assignToolInputs(placed, [input('video', 'v')]);
    expect(slotsOf(placed).video).toEqual(['kept']);
    const trim = preparedWith(['video', false]);
    assignToolInputs(trim, [input('video', 'v')]);
    expect(slotsOf(trim).video).toEqual([]);
  });

  it('fills an empty convert source with the first media file', () => {
    const prepared = preparedWith(['source', false]);
    assignToolInputs(prepared, [input('file', 'doc'), input('audio', 'a'), input('video', 'v')]);
    expect(slotsOf(prepared).source).toEqual(['audio-a']);
  });
});
