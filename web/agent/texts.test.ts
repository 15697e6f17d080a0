import { describe, expect, test } from 'vitest';
import { emptyInputField, emptyModelCard, type InputField, type ModelCard } from '../core/modelCards';
import type { Message } from '../bridge/records';
import type { AgentQuestion } from './records';
import {
  CREDITS_SUGGESTION,
  creditsProviderLine,
  fieldLines,
  fieldSummary,
  filmSeconds,
  greetingSuggestions,
  historyLine,
  historyLines,
  isCreditsRefusal,
  isDailyLimitText,
  isSmallTalk,
  kindPhrase,
  matchOption,
  OPTIONS_PHRASE,
  priceLine,
  RESUME_PHRASE,
  sceneLabel,
  scriptMatch,
  shortNumber,
  SMALL_TALK_OPENINGS,
  SMALL_TALK_WORDS,
  stepList,
  valueText,
  wantsCheap,
} from './texts';

test('the small-talk lists are complete', () => {
  expect(SMALL_TALK_WORDS.size).toBe(43);
  expect(SMALL_TALK_OPENINGS).toHaveLength(13);
});

test.each([
  ['Hi there!', true],
  ['thanks so much', false],
  ['how are you today?', true],
  ['help', true],
  ['what can you do with my logo', false],
  ['Make a poster', false],
  ['Good morning, Talvo', true],
])('isSmallTalk(%j) is %s', (text, expected) => expect(isSmallTalk(text)).toBe(expected));

test.each([
  ['ok, continue please', true],
  ['Resume the job.', true],
  ['Yes! go ahead with the plan!!', true],
  ['carry on from where you left off', false],
  ['carry on where you left off', true],
  ['continue with a new logo', false],
  ['please make it continue', false],
])('RESUME_PHRASE on %j is %s', (text, expected) => expect(RESUME_PHRASE.test(text)).toBe(expected));

test.each([
  ['Use the CHEAPEST model', true],
  ['a low-cost option', true],
  ['lowest price please', true],
  ['least expensive', true],
  ['yung mas murang model', true],
  ['algo más barato', true],
  ['quelque chose de moins cher', true],
  ['کوئی ارزان ماڈل', true],
  ['सबसे सस्ता', true],
  ['cheapskate', false],
  ['a clean look', false],
])('wantsCheap(%j) is %s', (text, expected) => expect(wantsCheap(text)).toBe(expected));

test('OPTIONS_PHRASE removes every occurrence with the white space before it', () => {
  expect('A fox at dawn. Make 4 different options. Bright. make two different versions'.replace(OPTIONS_PHRASE, '')).toBe('A fox at dawn. Bright.');
});

test.each([
  ['Get more credits', true],
  ['Top up my credits', true],
  ['Credits: add some', true],
  ['Open the credits pill', true],
  ['More colour', false],
  ['Make it louder', false],
])('CREDITS_SUGGESTION on %j is %s', (text, expected) => expect(CREDITS_SUGGESTION.test(text)).toBe(expected));

test('greetingSuggestions depend on ElevenLabs', () => {
  expect(greetingSuggestions(['fal'])[2]).toBe('Compose a calm lofi track');
  expect(greetingSuggestions(['fal', 'elevenlabs'])).toEqual([
    'Make a poster for a jazz night',
    'Animate a photo into a 5-second clip',
    'Voice a 20-second ad script',
  ]);
});

const message = (role: string, content: string, meta: object | null = null, plan: object | null = null): Message => ({
  id: 'm',
  project_id: 'p',
  role,
  content,
  plan_json: plan ? JSON.stringify(plan) : null,
  created_at: 't',
  meta_json: meta ? JSON.stringify(meta) : null,
});

describe('history', () => {
  test.each([
    [message('user', 'Make a fox poster'), 'User: Make a fox p…'],
    [message('assistant', 'Stopped.', { kind: 'notice' }), null],
    [message('assistant', 'No brain', { kind: 'connect' }), null],
    [
      message('assistant', 'Which?', {
        kind: 'ask',
        ask: {
          id: 'q',
          kind: 'choice',
          question: 'Which one?',
          status: 'pending',
          options: [
            { label: 'A', value: 'a' },
            { label: 'B', value: 'b' },
          ],
        },
      }),
      'You asked: Which one? (options: A | B) [not answered yet]',
    ],
    [
      message('assistant', 'x', { kind: 'ask', ask: { id: 'q', kind: 'text', question: 'Name?', status: 'answered', answer: 'Ada' } }),
      'You asked: Name? [answered: Ada]',
    ],
    [
      message(
        'assistant',
        'Here is the plan',
        {
          kind: 'plan',
          trace: [
            { tool: 'run_step', label: 'Ran step 1', summary: '', ok: false },
            { tool: 'search_models', label: 'Searched', summary: '', ok: true },
          ],
        },
        {
          steps: [
            { title: 'Poster', capability: 'text-to-image' },
            { title: 'Clip', capability: 'image-to-video' },
          ],
        },
      ),
      'You: Here is the… [proposed plan: 1. Poster (text-to-image); 2. Clip (image-to-video)] [did: Ran step 1 (failed)]',
    ],
    [
      message('assistant', 'Ready', { kind: 'approval', approval: { step_index: 1, card: { display_name: 'Flux' }, status: 'approved' } }),
      'You: Ready [asked to run step 2 with Flux: approved]',
    ],
    [message('assistant', 'All set', { kind: 'done' }), 'You: All set [the job finished]'],
  ])('historyLine %#', (msg, line) => expect(historyLine(msg, 12)).toBe(line));

  test('historyLines keeps the newest lines within the count and the byte limit, oldest first', () => {
    const messages = Array.from({ length: 20 }, (_, i) => message('user', `m${i}`));
    expect(historyLines(messages, 16, 700, 6000)).toHaveLength(16);
    expect(historyLines(messages, 16, 700, 6000)[15]).toBe('User: m19');
    const sized = [message('user', 'a'), message('user', 'é'.repeat(10)), message('user', 'b')];
    // "User: b" is 7 bytes; "User: éé…" is 6 + 20 bytes; stopping there leaves the short older line out too.
    expect(historyLines(sized, 16, 700, 7 + 26)).toEqual(['User: éééééééééé', 'User: b']);
    expect(historyLines(sized, 16, 700, 7 + 25)).toEqual(['User: b']);
    expect(historyLines([...sized, message('assistant', 'x', { kind: 'error' })], 2, 700, 6000)).toEqual(['User: éééééééééé', 'User: b']);
  });
});

const card = (over: Partial<ModelCard>): ModelCard => ({ ...emptyModelCard(), provider: 'fal', model_id: 'fal-ai/x', ...over });

test.each([
  [
    card({ unit_price: 0.1, unit: 'second', price_label: '$0.1 / second', est_usd: 0.5, est_seconds: 5 }),
    true,
    '10 credits / second, about 50 credits for 5 s',
  ],
  [card({ unit_price: 0.1, unit: 'second', price_label: '$0.1 / second', est_usd: 0.5, est_seconds: 5 }), false, '$0.1 / second, about $0.50 for 5 s'],
  [card({ provider: 'replicate', price_label: '$0.04 / image', unit_price: 0.04, unit: 'image' }), true, '$0.04 / image'],
  [card({ est_usd: 1, est_seconds: 120 }), false, 'price on model page, about $1.00 for 2 min'],
  [card({ est_usd: 1, est_seconds: 75 }), false, 'price on model page, about $1.00 for 1 min 15 s'],
  [card({ unit_price: 30, unit: '1M characters', est_usd: 0.003 }), true, '3000 credits / 1M characters, about 1 credits for this script'],
  // A free run is no credit, not the one credit any priced run costs at least.
  [card({ unit_price: 0, unit: 'second', price_label: 'free', est_usd: 0, est_seconds: 5 }), true, '0 credits / second, about 0 credits for 5 s'],
])('priceLine %#', (c, onCredits, line) => expect(priceLine(c, onCredits)).toBe(line));

test.each([
  [10.000000000000002, '10'],
  [0.12345, '0.1235'],
  [1.5, '1.5'],
])('shortNumber(%d)', (n, text) => expect(shortNumber(n)).toBe(text));

const field = (name: string, over: Partial<InputField> = {}): InputField => ({ ...emptyInputField(name, name, 'text'), ...over });

describe('model inputs', () => {
  test('fieldSummary puts required, then media, then choices first, at most 6', () => {
    const fields = [
      field('seed', { kind: 'integer' }),
      field('style', { kind: 'enum', enum_values: ['a', 'b', 'c', 'd', 'e'] }),
      field('image_url', { kind: 'media', media_kind: 'image' }),
      field('guidance', { kind: 'number', advanced: true }),
      field('prompt', { required: true }),
      field('refs', { kind: 'media_list', media_kind: 'image' }),
      field('n', { kind: 'enum', enum_values: [1, 2] }),
      field('extra'),
    ];
    expect(fieldSummary(fields)).toBe('prompt*, image_url (image), refs (image list), style [a|b|c|d|…], n [1|2], seed');
  });

  test('fieldLines writes at most 24 field lines', () => {
    const lines = fieldLines(
      { model_id: 'm' },
      Array.from({ length: 30 }, (_, i) => field(`f${i}`)),
    ).split('\n');
    expect(lines).toHaveLength(25);
    expect(lines[0]).toBe('m inputs (* = required):');
  });

  test('fieldLines skips advanced optional inputs and says how many', () => {
    const fields = [
      field('prompt', { required: true, description: 'What to draw. '.repeat(10) }),
      field('steps', { kind: 'integer', advanced: true, minimum: 1, maximum: 50, default: 28 }),
      field('size', { kind: 'integer', required: true, advanced: true, minimum: 1, maximum: 4, default: 1 }),
      field('mode', { kind: 'enum', enum_values: ['fast', 'hq'], default: 'fast' }),
      field('mask', { kind: 'media', media_kind: 'mask' }),
    ];
    expect(fieldLines({ model_id: 'm' }, fields)).toBe(
      [
        'm inputs (* = required):',
        `- prompt*: text — ${'What to draw. '.repeat(6).slice(0, 80).trimEnd()}…`,
        '- size*: integer 1–4 (default 1)',
        '- mode: fast | hq (default fast)',
        '- mask: mask',
        '(+1 advanced settings left at their defaults)',
      ].join('\n'),
    );
  });

  test('valueText writes non-texts as JSON', () => expect([valueText('a'), valueText(2), valueText(null)]).toEqual(['a', '2', 'null']));
});

test.each([
  [1, '3d', 'a 3D model'],
  [3, 'audio', '3 audio clips'],
  [2, 'mesh', '2 files'],
  [1, 'image', 'an image'],
  [0, 'video', '0 videos'],
])('kindPhrase(%i, %s)', (count, kind, text) => expect(kindPhrase(count, kind)).toBe(text));

test('stepList, sceneLabel and filmSeconds', () => {
  expect(stepList([2])).toBe('step 2');
  expect(stepList([1, 2, 4])).toBe('steps 1, 2 and 4');
  const scenes = [
    { title: 'A very long opening scene title that goes on and on', seconds: 6 },
    { title: 'End', seconds: 4 },
  ];
  expect(sceneLabel({ scenes }, { scene: 1 })).toBe('Scene 1 · A very long opening scene title that goe…');
  expect(sceneLabel({ scenes }, { scene: 3 })).toBe('');
  expect(sceneLabel({}, {})).toBe('');
  expect(filmSeconds(scenes)).toBe(10);
});

describe('matchOption', () => {
  const question = {
    options: [
      { label: 'Version 1', value: 'v1' },
      { label: 'Version 2', value: 'v2' },
      { label: 'Version 3', value: 'v3' },
    ],
  };
  test.each([
    ['2', 'v2'],
    ['#2', 'v2'],
    ['option 2', 'v2'],
    ['no. 2', 'v2'],
    ['the second one', 'v2'],
    ['Version 1', 'v1'],
    ['V3', 'v3'],
    ['last', 'v3'],
    ['seventh', null],
    ['4', null],
    ['  ', null],
    ['the blue one', null],
  ])('%j', (text, value) => expect(matchOption(question, text)?.value ?? null).toBe(value));

  // A stored question is read as it was saved; options that are not a list are none.
  test.each([[{ a: { label: 'A', value: 'a' } }], ['v1, v2'], [3], [null]])('options stored as %j match nothing', (options) => {
    const stored = { options } as unknown as Pick<AgentQuestion, 'options'>;
    for (const text of ['v1', '1', 'first', 'last']) expect(matchOption(stored, text)).toBeNull();
  });
});

test.each([
  ['welcome to dawn', 1],
  ['welcome to the dawn', 1],
  ['welcome', 1 / 3],
])('scriptMatch against %j', (transcript, share) => expect(scriptMatch('[warm, slow] Welcome to Dawn.', transcript)).toBeCloseTo(share));

test('scriptMatch of a script without words is none, and accents are folded', () => {
  expect(scriptMatch('[pause] ...', 'anything')).toBeNull();
  expect(scriptMatch('Café olé', 'cafe ole')).toBe(1);
});

test.each([
  ["You've reached today's limit of 500 credits.", true],
  ["Today's limit of 20 Credits reached", true],
  ["today's limit of credits", false],
])('isDailyLimitText(%j)', (text, expected) => expect(isDailyLimitText(text)).toBe(expected));

test.each([
  ['This run costs 40 credits and you have 10 Talvo credits.', true],
  ["You've used all your Talvo credits.", true],
  ['Get more Talvo credits to continue.', true],
  ['This costs 40 talvo credits.', true],
  ['This costs 40 credits.', false],
  ['Talvo credits are great.', false],
])('isCreditsRefusal(%j)', (text, expected) => expect(isCreditsRefusal(text)).toBe(expected));

test('creditsProviderLine begins with "Talvo credits" and names the provider', () => {
  const line = creditsProviderLine('fal');
  expect(line.startsWith('Talvo credits (fal models')).toBe(true);
  expect(line.endsWith(')')).toBe(true);
});
