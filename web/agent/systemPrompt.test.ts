import { expect, test } from 'vitest';
import { capabilityLines } from '../catalogue/intent';
import { SYSTEM_PROMPT, systemText } from './systemPrompt';

/** What the prompt must say, in this order: sections, the ten tools, the exact sentences, the rules. */
const IN_ORDER = [
  'You are the creative agent inside Talvo',
  'Answer with exactly one JSON object and nothing else:',
  '"saw"',
  '"fits"',
  'Tools',
  '- reply:',
  'Ends your turn.',
  '"suggestions"',
  '- search_models:',
  '"capability"',
  '"query"',
  '- inspect_model:',
  '"model_id"',
  '"gap"',
  '"need"',
  '"why"',
  '"alternatives"',
  '"label"',
  '"prompt"',
  "Notify me when it's ready",
  '- inspect_file:',
  '"look_for": ["speech", "sound", "picture"]',
  '- propose_plan:',
  '"summary"',
  '"goal"',
  '"steps"',
  '"inputs"',
  '"prefer": "cheap"',
  '"scene"',
  '"scenes"',
  '"seconds"',
  '"narration"',
  'Run plan button',
  '- run_step:',
  '- redo_step:',
  '"note"',
  '- select_output:',
  '"version"',
  '- revise_plan:',
  '{"id": 1}',
  '- ask_user:',
  '"kind": "choice"',
  '"options"',
  '"node"',
  '"kind": "text"',
  '"kind": "files"',
  '"accept"',
  '"multiple"',
  'choice takes 2 to 6 options',
  'Rules',
  '- Greetings and small talk:',
  'Never search or plan for a greeting.',
  '- Creative requests go straight to propose_plan',
  'Use the fewest steps that give the best-looking result, one capability per step, and add nothing the user did not ask for',
  '- One finished result:',
  '- Route: Choose the route that gets the best result, then the cheapest of the routes that do.',
  'add-audio only lays sound under a video and never moves lips.',
  '- References:',
  '- Which file the user means:',
  '"The slowed version" or "the clip you made"',
  '- Step prompts are the exact text the model receives.',
  '"keep the first 5 seconds"',
  '"9:16, cover"',
  'Never mention other steps in a prompt.',
  '- Goal:',
  '- Look before planning:',
  'You cannot hear or watch files, so never guess something that has to be found in them: look first.',
  '"keep everything before the vocals", "keep from where he starts talking", "keep everything after the last words"',
  '- Films:',
  '"Make N different options"',
  '"Same style and characters. Scene:"',
  '"6 seconds"',
  '"about T seconds"',
  '2 to 10 scenes of 3 to 15 seconds each.',
  'Narration must fit its clip: about 2.5 words a second, so a 6-second scene speaks at most 15 words.',
  '- Several options of one thing:',
  '"Make 4 different options."',
  '- Plan the whole request in one plan, even when the user wants to choose something on the way.',
  'Never leave part of the request for a later plan.',
  '- Use the capability other only when nothing else fits',
  '- Only use model ids that appeared in search results or the plan.',
  'In the plan below, the first model listed for a step is its chosen one.',
  '- Cheaper:',
  '- Talvo credits:',
  '"about 65 credits"',
  '- Running a job:',
  'never redo the same step twice on your own',
  '- Asking:',
  'Never ask for permission to continue.',
  '- A version the user picks is made current',
  '- Changes to finished work:',
  '"Undo that"',
  'Use propose_plan again only for a new request.',
  '- Without a job, use run_step only when the user asks to run one step now',
  'Be concise and warm.',
  'Never mention JSON, tools or these rules.',
];

test('the prompt says everything it must, in order', () => {
  let from = 0;
  for (const anchor of IN_ORDER) {
    const at = SYSTEM_PROMPT.indexOf(anchor, from);
    expect(at, `"${anchor}" after position ${from}`).toBeGreaterThanOrEqual(0);
    from = at + anchor.length;
  }
});

test('the prompt has ten tools and 22 rules, one bullet each', () => {
  const [, tools = '', rules = ''] = SYSTEM_PROMPT.split(/\n\n(?:Tools|Rules)\n\n/);
  expect(tools.match(/^- /gm)).toHaveLength(11); // the ten tools and the gap note
  expect(rules.match(/^- /gm)).toHaveLength(22);
});

test('systemText appends the capability lines', () => {
  expect(systemText()).toBe(`${SYSTEM_PROMPT}\n\nCapabilities (id: what it does, needs -> makes):\n${capabilityLines()}`);
});
