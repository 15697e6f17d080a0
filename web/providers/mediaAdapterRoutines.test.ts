// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { readReference } from '../bridge/artifactRefs';
import type { PlatformAdapter } from '../bridge/platformAdapter';
import { keyedAdapter, timedRun, toolMaker } from './adapterFrame';
import {
  asList,
  asRecord,
  asText,
  base64Output,
  enumField,
  inputField,
  numberParam,
  pickOption,
  pollUntil,
  readInput,
  readReplyBody,
  referenceList,
  requiredReferences,
  startImage,
  textParam,
  toDataUrl,
  upload,
  urlOutput,
} from './mediaAdapterRoutines';
import { providerTestBed } from './testing/providerTestBed';

const platform = vi.hoisted(() => ({ current: null as PlatformAdapter | null }));
vi.mock('../bridge/platformAdapter', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../bridge/platformAdapter')>();
  return { ...actual, getPlatformAdapter: () => platform.current ?? actual.getPlatformAdapter() };
});

const bed = providerTestBed(platform);

describe('value readers', () => {
  it('treat a member of the wrong type as absent', () => {
    expect([asRecord([1]), asRecord(null), asText(3), asList('a')]).toEqual([{}, {}, null, []]);
  });

  it.each([
    [{ p: '   ' }, null],
    [{ p: 4 }, null],
    [{ p: ['a'] }, null],
    [{ p: ' hi ' }, 'hi'],
    [null, null],
  ])('textParam of %j is %j', (values, text) => expect(textParam(values, 'p')).toBe(text));

  it.each([
    ['8s', 8],
    ['8S', 8],
    [' 6s ', 6],
    ['eight', null],
    [7.4, 7.4],
    [true, null],
    ['8ss', null],
  ])('numberParam of %j is %j', (value, number) => expect(numberParam({ d: value }, 'd')).toBe(number));

  it.each([
    [{ images: [], image: '/a.png' }, ['/a.png']],
    [{ images: ['  ', '/b.png'] }, ['/b.png']],
    [{ images: 3, image: [' /c.png '] }, [' /c.png ']],
    [{}, []],
  ])('referenceList of %j is %j', (values, list) => expect(referenceList(values, 'images', 'image')).toEqual(list));

  it('pickOption answers the option in its own form or fails naming the value', () => {
    expect(pickOption('xAI', '16:9', ['1:1', '16:9'], '1:1', 'aspect ratio')).toBe('16:9');
    expect(pickOption('xAI', 'GROK-IMAGINE-IMAGE', ['grok-imagine-image'], 'x', 'model')).toBe('grok-imagine-image');
    expect(pickOption('xAI', null, ['a'], 'a', 'model')).toBe('a');
    expect(() => pickOption('Runware', '4:5', ['1:1'], '1:1', 'aspect ratio')).toThrow('Runware has no aspect ratio "4:5". Pick one in Adjust.');
  });

  it('builds fields over the empty field', () => {
    expect(inputField('seed', 'Seed', 'integer', { minimum: 0 })).toEqual({
      name: 'seed',
      label: 'Seed',
      kind: 'integer',
      media_kind: null,
      enum_values: [],
      default: null,
      description: '',
      required: false,
      minimum: 0,
      maximum: null,
      advanced: false,
    });
    const options = ['a', 'b'];
    const field = enumField('size', 'Size', options, 'a', 'The size.', { advanced: true });
    options.push('c');
    expect(field).toMatchObject({ kind: 'enum', enum_values: ['a', 'b'], default: 'a', description: 'The size.', advanced: true });
  });

  it('reads reply bodies as JSON or as their text', async () => {
    expect(await readReplyBody(new Response('{"a":1}'))).toEqual({ a: 1 });
    expect(await readReplyBody(new Response('oops'))).toBe('oops');
    expect(await readReplyBody(new Response(null))).toBe('');
  });
});

describe('input files', () => {
  it('reads a data url, an https address and a held file', async () => {
    const fromData = await readInput('data:image/png;base64,AAEC');
    expect([fromData.name, fromData.bytes.type, fromData.bytes.size]).toEqual(['input.png', 'image/png', 3]);

    const fromHost = await readInput('https://v3.fal.media/files/x/cat.jpg?sig=1');
    expect([fromHost.name, fromHost.bytes.type]).toEqual(['cat.jpg', 'image/jpeg']);

    await expect(readInput('temp:talvo-elevenlabs/gone-a.png')).rejects.toThrow('temp:talvo-elevenlabs/gone-a.png is missing');
  });

  it('turns a reference into a data url, image/png when the bytes have no type', async () => {
    expect(await toDataUrl('data:x/y;base64,AA==')).toBe('data:x/y;base64,AA==');
    expect(await toDataUrl('https://pbxt.replicate.delivery/a/out.wav')).toMatch(/^data:audio\/wav;base64,UklGR/);
    await bed.fakes.queue({ path: '/files/raw', base64: 'AAEC', headers: { 'content-type': '' } });
    expect(await toDataUrl('https://v3.fal.media/files/raw')).toBe('data:image/png;base64,AAEC');
  });

  it('upload checks that the file can be read and answers its path', async () => {
    await expect(upload('/no/such/file.png')).rejects.toThrow('/no/such/file.png is missing');
  });
});

describe('result files', () => {
  it('holds base64 results in memory under a name from their hash', async () => {
    const output = await base64Output('data:image/jpeg;base64,/9j/4AAQ', 'image/png', 'images');
    expect(output).toMatchObject({ kind: 'image', content_type: 'image/jpeg', field: 'images' });
    expect(output.url).toMatch(/^temp:talvo-elevenlabs\/[0-9a-f]{8}-[0-9a-f]{16}\.jpg$/);
    expect((await readReference(output.url)).size).toBe(6);

    const plain = await base64Output('UklGRg==', 'audio/wav', 'audio');
    expect(plain).toMatchObject({ kind: 'audio', content_type: 'audio/wav' });
    const unknown = await base64Output('AAAA', 'application/x-thing', 'file');
    expect(unknown).toMatchObject({ kind: 'file', content_type: 'application/x-thing' });
    expect(unknown.url).toMatch(/\.bin$/);
  });

  it('refuses an empty file', async () => {
    await expect(base64Output('', 'image/png', 'images')).rejects.toThrow('The provider returned an empty file.');
    await expect(base64Output('data:image/png;base64,', 'image/png', 'images')).rejects.toThrow('The provider returned an empty file.');
  });

  it('keeps provider addresses as they are', () => {
    expect(urlOutput('https://imgen.x.ai/a.jpg', 'image')).toEqual({ url: 'https://imgen.x.ai/a.jpg', kind: 'image', content_type: null, field: 'image' });
    expect(urlOutput('https://x/v', 'video', 'clip')).toEqual({ url: 'https://x/v', kind: 'video', content_type: 'video/mp4', field: 'clip' });
  });
});

describe('polling', () => {
  it('reports progress and waits before every ask until one has a result', async () => {
    const testClock = bed.testClock();
    const statuses: string[] = [];
    let asks = 0;
    const plan = { intervalMs: 5000, limitMs: 60_000, overdue: 'too slow', onStatus: (status: string) => statuses.push(status) };
    const result = await pollUntil(plan, async () => (++asks === 3 ? 'done' : null));
    expect([result, asks, testClock.waits, statuses]).toEqual(['done', 3, [5000, 5000, 5000], ['in progress', 'in progress', 'in progress']]);
  });

  it('fails with the overdue sentence once the limit has passed, and passes on an ask that fails', async () => {
    bed.testClock();
    const plan = { intervalMs: 5000, limitMs: 12_000, overdue: 'Still making it after 20 minutes.', onStatus: () => {} };
    let asks = 0;
    await expect(pollUntil(plan, async () => (asks++, null))).rejects.toThrow('Still making it after 20 minutes.');
    expect(asks).toBe(3);
    await expect(pollUntil(plan, () => Promise.reject(new Error('refused')))).rejects.toThrow('refused');
  });
});

describe('adapter frame', () => {
  it('requires references and a start image, naming what is missing', () => {
    expect(requiredReferences({ images: ['a', 'b'] }, 'Add the image to edit.', 'images', 'image')).toEqual(['a', 'b']);
    expect(() => requiredReferences({ images: [] }, 'Add the image to edit.', 'images', 'image')).toThrow('Add the image to edit.');
    expect(startImage({ image: 'still.png' })).toBe('still.png');
    expect(() => startImage({ image: ' ' })).toThrow('Add the start image.');
  });

  it('makes tool entries under a docs address and an adapter that finds them', async () => {
    const tool = toolMaker('https://docs.test');
    const tools = [
      tool('p/image', 'Image', 'text-to-image', 'image', 'Pictures.', '$1 / image', 1, 'image', '/images'),
      tool('p/video', 'Video', 'text-to-video', 'video', 'Films.', '$2 / second', 2, 'second'),
    ];
    expect(tools.map((entry) => entry.page)).toEqual(['https://docs.test/images', 'https://docs.test']);
    const run = async () => ({ outputs: [], text: null, raw: null, duration_ms: 0, model_version: null });
    const adapter = keyedAdapter('p', tools, { checkKey: async () => {}, fields: () => [], run });
    expect(adapter.tool('p/video')).toBe(tools[1]);
    expect(adapter.cardsFor('text-to-image').map((card) => [card.provider, card.model_id, card.page_url])).toEqual([
      ['p', 'p/image', 'https://docs.test/images'],
    ]);
    await expect(adapter.upload('/no/such/file.png')).rejects.toThrow('/no/such/file.png is missing');
  });

  it('times a run of a known tool and refuses an unknown one before reporting anything', async () => {
    const testClock = bed.testClock();
    const tools = [toolMaker('https://docs.test')('p/image', 'Image', 'text-to-image', 'image', '', '', 0, 'image')];
    const statuses: string[] = [];
    const onStatus = (status: string) => statuses.push(status);
    const make = async () => {
      testClock.advance(1500);
      return { outputs: [], raw: { id: 'r1' } };
    };
    await expect(timedRun('P', tools, 'p/other', onStatus, make)).rejects.toThrow('unknown P tool p/other');
    expect(statuses).toEqual([]);
    expect(await timedRun('P', tools, 'p/image', onStatus, make)).toEqual({
      outputs: [],
      text: null,
      raw: { id: 'r1' },
      duration_ms: 1500,
      model_version: null,
    });
    expect(statuses).toEqual(['running']);
    const heard = await timedRun('P', tools, 'p/image', onStatus, async () => ({ outputs: [], text: 'Hello.', raw: null }));
    expect(heard.text).toBe('Hello.');
  });
});
