// Ready-made plans with blanks: the built-in ones, the user's own (kept in one setting), the
// filling of {{placeholders}} and the checks of the form.
import type { ModelCard } from '../core/modelCards';
import { isObject, type AgentPlan, type FileRef } from './records';

export interface TemplateField {
  name: string;
  label: string;
  kind: 'image' | 'video' | 'audio' | 'text' | 'longtext' | 'choice' | string;
  required?: boolean;
  default?: string;
  placeholder?: string;
  help?: string;
  options?: string[];
}

export interface TemplateStep {
  title: string;
  capability: string;
  inputs?: string[];
  prompt: string;
  search?: string;
  model_id?: string;
  card?: ModelCard;
}

export interface Template {
  id: string;
  title: string;
  description: string;
  source: 'built-in' | 'mine';
  summary: string;
  fields: TemplateField[];
  steps: TemplateStep[];
  created_at?: string;
}

export const OWN_TEMPLATES_KEY = 'templates.mine';
export const OWN_TEMPLATES_LIMIT = 50;
export const TOO_MANY_TEMPLATES = `You can keep ${OWN_TEMPLATES_LIMIT} templates. Delete one to save another.`;

const PLATFORMS: Record<string, [string, string]> = {
  tiktok: ['TikTok', '9:16'],
  reels: ['Instagram Reels', '9:16'],
  shorts: ['YouTube Shorts', '9:16'],
  youtube: ['YouTube', '16:9'],
  'instagram-feed': ['Instagram feed', '4:5'],
  linkedin: ['LinkedIn', '4:5'],
  x: ['X', '16:9'],
};

/** The posting-platform values of the templates and their display names. */
export const platformLabels: Readonly<Record<string, string>> = Object.freeze(
  Object.fromEntries(Object.entries(PLATFORMS).map(([value, [name]]) => [value, name])),
);

const platformField = (): TemplateField => ({
  name: 'platform',
  label: 'Where it will be posted',
  kind: 'choice',
  default: 'tiktok',
  options: Object.keys(PLATFORMS),
});

const shot = (n: number): TemplateStep => ({
  title: `Shot: {{setting_${n}}}`,
  capability: 'image-edit',
  inputs: ['A1'],
  prompt: `A {{aspect}} photo: place the exact {{product}} from A1 {{setting_${n}}}. Keep the product and its label exactly as they are. Photorealistic product photography.`,
});

const exportStep = (input: string): TemplateStep => ({
  title: 'Fit for {{platform_name}}',
  capability: 'export-for',
  inputs: [input],
  prompt: 'Export it for {{platform_name}}. platform={{platform}}',
});

export const BUILT_IN_TEMPLATES: readonly Template[] = Object.freeze([
  {
    id: 'product-ad',
    title: 'Product shot to ad',
    description: 'One product photo becomes three lifestyle shots and a captioned hero video with an end card, sized for where it will be posted.',
    source: 'built-in',
    summary: '{{product}}: lifestyle shots and a hero video ad',
    fields: [
      { name: 'photo', label: 'Product photo', kind: 'image', required: true, help: 'A clean shot of the product; it is kept exactly as it is.' },
      { name: 'product', label: 'Product', kind: 'text', required: true, placeholder: 'NOVA perfume' },
      { name: 'setting_1', label: 'Setting 1', kind: 'text', required: false, default: 'on a white marble bathroom shelf in soft morning light' },
      { name: 'setting_2', label: 'Setting 2', kind: 'text', required: false, default: 'on a wooden vanity at golden hour' },
      { name: 'setting_3', label: 'Setting 3', kind: 'text', required: false, default: 'held in a hand outdoors among flowers' },
      { name: 'caption', label: 'Words on the video', kind: 'text', required: false, default: '{{product}}. Made for every day.' },
      { name: 'cta', label: 'End card line', kind: 'text', required: false, default: 'Shop now', placeholder: 'shop.example.com' },
      platformField(),
    ],
    steps: [
      shot(1),
      shot(2),
      shot(3),
      {
        title: 'Hero video',
        capability: 'image-to-video',
        inputs: ['S1'],
        prompt:
          'A 5-second {{aspect}} shot of the {{product}}: a slow push-in while soft light moves across it. Keep the product and its label exactly as they are.',
      },
      exportStep('S4'),
      { title: 'Captions', capability: 'add-captions', inputs: ['S5'], prompt: 'Add captions. text="{{caption}}" style=boxed size=large' },
      {
        title: 'End card',
        capability: 'title-card',
        inputs: [],
        prompt: 'An end card. title="{{product}}" footer="{{cta}}" aspect={{aspect}} size_from=aspect seconds=2.5',
      },
      { title: 'Join', capability: 'join-videos', inputs: ['S6', 'S7'], prompt: 'Join the captioned video and the end card, in that order.' },
    ],
  },
  {
    id: 'tip-of-the-day',
    title: 'Tip of the day',
    description: 'A question, the answer most people give and a better one, read by a voice over a background, with a hook card, captions and an end card.',
    source: 'built-in',
    summary: 'Tip of the day: {{question}}',
    fields: [
      { name: 'question', label: 'The question or topic', kind: 'text', required: true, placeholder: 'Tell me about yourself' },
      { name: 'weak', label: 'What most people say', kind: 'text', required: true, placeholder: 'They start with where they went to school' },
      {
        name: 'better',
        label: 'The better way',
        kind: 'longtext',
        required: true,
        placeholder: 'Present, past, future: what you do now, what led you here, why this role is next.',
      },
      { name: 'hook', label: 'Hook line', kind: 'text', required: false, default: 'Stop answering "{{question}}" like this' },
      {
        name: 'background',
        label: 'Background',
        kind: 'text',
        required: false,
        default: 'a calm, softly lit modern office with a blurred city view, no people, no text',
      },
      { name: 'cta', label: 'End card line', kind: 'text', required: false, default: 'Follow for one a day' },
      platformField(),
    ],
    steps: [
      {
        title: 'Voiceover',
        capability: 'text-to-speech',
        inputs: [],
        prompt: '[warm, confident] {{question}}? Most people say: {{weak}}. Try this instead. {{better}}',
      },
      {
        title: 'Background',
        capability: 'text-to-image',
        inputs: [],
        prompt: 'A {{aspect}} background image: {{background}}. Leave room for words in the lower half.',
      },
      {
        title: 'Voice over the background',
        capability: 'add-audio',
        inputs: ['S2', 'S1'],
        prompt: 'Turn the background image into a video as long as the voiceover, with the voiceover on it.',
      },
      {
        title: 'Captions',
        capability: 'add-captions',
        inputs: ['S3'],
        prompt: 'Add captions. text="{{question}}? Most people say: {{weak}}. Try this instead. {{better}}" max_words=4 size=large',
      },
      { title: 'Hook card', capability: 'title-card', inputs: [], prompt: 'A title card. title="{{hook}}" aspect={{aspect}} size_from=aspect seconds=2' },
      { title: 'End card', capability: 'title-card', inputs: [], prompt: 'An end card. title="{{cta}}" aspect={{aspect}} size_from=aspect seconds=2' },
      {
        title: 'Join',
        capability: 'join-videos',
        inputs: ['S5', 'S4', 'S6'],
        prompt: 'Join the hook card, the captioned video and the end card, in that order.',
      },
      exportStep('S7'),
    ],
  },
  {
    id: 'result-first',
    title: 'Result first, ready to post',
    description: 'A finished video sized for the platform, the words on it as captions, and an end card that says how it was made and where to go.',
    source: 'built-in',
    summary: 'Ready to post on {{platform_name}}',
    fields: [
      { name: 'video', label: 'The video', kind: 'video', required: true },
      { name: 'caption', label: 'Words on the video', kind: 'longtext', required: true, placeholder: 'One product photo. One request. A whole ad set.' },
      { name: 'title', label: 'End card title', kind: 'text', required: false, default: 'Made in one request' },
      { name: 'cta', label: 'End card line', kind: 'text', required: false, default: 'Follow for more', placeholder: 'brand.example.com' },
      platformField(),
    ],
    steps: [
      exportStep('A1'),
      { title: 'Captions', capability: 'add-captions', inputs: ['S1'], prompt: 'Add captions. text="{{caption}}" max_words=4 size=large' },
      {
        title: 'End card',
        capability: 'title-card',
        inputs: [],
        prompt: 'An end card. title="{{title}}" footer="{{cta}}" aspect={{aspect}} size_from=aspect seconds=2.5',
      },
      { title: 'Join', capability: 'join-videos', inputs: ['S2', 'S3'], prompt: 'Join the captioned video and the end card, in that order.' },
    ],
  },
] satisfies Template[]);

const PLACEHOLDER = /\{\{\s*([A-Za-z_][A-Za-z0-9_]*)\s*\}\}/g;
const FILE_KINDS = new Set(['image', 'video', 'audio']);
const KIND_WORDS: Record<string, string> = { image: 'an image', video: 'a video', audio: 'an audio' };

/** Fills every placeholder; straight double quotes in a value become U+201D so a quoted setting stays closed. */
export function fillPlaceholders(text: string, values: Readonly<Record<string, string>>): string {
  return text.replace(PLACEHOLDER, (_, name: string) => (Object.hasOwn(values, name) ? values[name]! : '').replaceAll('"', '\u201D'));
}

export function templateValues(template: Template, given: Readonly<Record<string, unknown>>): Record<string, string> {
  const values: Record<string, string> = {};
  for (const field of template.fields) {
    if (FILE_KINDS.has(field.kind)) continue;
    const raw = given[field.name];
    const value = typeof raw === 'string' ? raw.trim() : '';
    values[field.name] = value !== '' ? value : (field.default ?? '');
  }
  const platform = values.platform;
  if (platform) {
    const known = Object.hasOwn(PLATFORMS, platform) ? PLATFORMS[platform] : undefined;
    if (!values.aspect) values.aspect = known ? known[1] : '9:16';
    values.platform_name = known ? known[0] : platform;
  }
  for (const name of Object.keys(values)) values[name] = fillPlaceholders(values[name]!, values);
  return values;
}

export interface FilledTemplate {
  summary: string;
  userText: string;
  steps: TemplateStep[];
}

/** The checked and filled plan of a template, or a thrown sentence naming what is missing. */
export function templatePlan(template: Template, given: Readonly<Record<string, unknown>>, files: readonly FileRef[]): FilledTemplate {
  let k = 0;
  for (const field of template.fields) {
    if (!FILE_KINDS.has(field.kind)) continue;
    const file = files[k++];
    if (!file) {
      if (field.required !== false) throw new Error(`Pick ${field.label.toLowerCase()} for this template.`);
      continue;
    }
    if (file.kind !== field.kind) throw new Error(`${field.label} must be ${KIND_WORDS[field.kind]}.`);
  }
  for (const field of template.fields) {
    if (FILE_KINDS.has(field.kind) || field.required !== true) continue;
    const raw = given[field.name];
    if ((typeof raw === 'string' ? raw.trim() : '') === '' && !field.default) throw new Error(`Fill in "${field.label}".`);
  }
  const values = templateValues(template, given);
  const steps = template.steps.map((step) => {
    const filled: TemplateStep = {
      title: fillPlaceholders(step.title, values),
      capability: step.capability,
      prompt: fillPlaceholders(step.prompt, values),
      inputs: step.inputs ?? [],
    };
    if (step.search) filled.search = fillPlaceholders(step.search, values);
    if (step.model_id) filled.model_id = step.model_id;
    if (step.card) filled.card = step.card;
    return filled;
  });
  const summary = fillPlaceholders(template.summary, values) || template.title;
  return { summary, userText: `Template: ${template.title} · ${summary}`, steps };
}

/** An own template made of a plan: its files become file fields, renumbered in the order of their references. */
export function templateFromPlan(plan: AgentPlan, name: string, id: string, time: string): Template {
  const used = new Set<number>();
  for (const step of plan.steps)
    for (const input of step.inputs ?? []) {
      const match = /^A(\d+)$/.exec(input);
      if (match) used.add(Number(match[1]));
    }
  const numbers = [...used].sort((a, b) => a - b);
  const position = new Map(numbers.map((n, i) => [n, i + 1]));
  const inputs = Array.isArray(plan.inputs) ? plan.inputs : [];
  const fields: TemplateField[] = numbers.map((n, i) => {
    const file = inputs[n - 1];
    const kind = file?.kind === 'video' || file?.kind === 'audio' ? file.kind : 'image';
    return { name: `file_${i + 1}`, label: file?.title ? `In place of \u201C${file.title}\u201D` : `File ${i + 1}`, kind, required: true };
  });
  // A file no step takes has no field: its reference is kept as it was rather than made to name nothing.
  const renumber = (ref: string) => {
    const n = Number(ref.slice(1));
    return position.has(n) ? `A${position.get(n)}` : ref;
  };
  const steps: TemplateStep[] = plan.steps.map((step) => {
    const out: TemplateStep = {
      title: step.title,
      capability: step.capability,
      prompt: (step.prompt ?? '').replace(/\bA\d+\b/g, renumber),
      inputs: (step.inputs ?? []).map((input) => (/^A\d+$/.test(input) ? renumber(input) : input)),
    };
    if (step.search) out.search = step.search;
    const wanted = step.selected ?? step.candidates?.[0]?.model_id;
    const card = wanted ? step.candidates?.find((c) => c.model_id === wanted) : undefined;
    if (card) {
      out.model_id = card.model_id;
      out.card = { ...card, recommended: true };
    }
    return out;
  });
  const trimmed = name.trim();
  const summary = trimmed || plan.summary;
  const n = plan.steps.length;
  return {
    id,
    title: trimmed || plan.summary || 'My template',
    description: `Saved from \u201C${plan.summary}\u201D: ${n} step${n === 1 ? '' : 's'}, the same models and settings.`,
    source: 'mine',
    summary,
    fields,
    steps,
    created_at: time,
  };
}

export function readOwnTemplates(stored: string | null): Template[] {
  if (stored === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value
    .filter((item): item is Record<string, unknown> => isObject(item) && typeof item.id === 'string' && Array.isArray(item.steps) && Array.isArray(item.fields))
    .map((item) => ({ ...(item as unknown as Template), source: 'mine' as const }));
}

/** The built-in templates, then the own ones newest first. */
export function listTemplates(own: readonly Template[]): Template[] {
  const sorted = [...own].sort((a, b) => ((b.created_at ?? '') < (a.created_at ?? '') ? -1 : (b.created_at ?? '') > (a.created_at ?? '') ? 1 : 0));
  return [...BUILT_IN_TEMPLATES, ...sorted];
}
