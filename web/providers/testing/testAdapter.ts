// A small keyed adapter for tests of the registry, the dispatch and the key check: one image
// tool on the fake OpenAI host.
import { checkReadable, findTool, toolCards, unknownToolError } from '../adapterFrame';
import { providerFetch } from '../http';
import { inputField } from '../mediaAdapterRoutines';
import type { ProviderAdapter, ProviderTool } from '../types';

export const TEST_TOOLS: ProviderTool[] = [
  {
    id: 'openai/test-image',
    name: 'Test image',
    capability: 'text-to-image',
    output: 'image',
    description: 'Makes a test image.',
    price: '$0.01 / image',
    unit_price: 0.01,
    unit: 'image',
    page: 'https://platform.openai.com/docs',
  },
];

export const testAdapter: ProviderAdapter = {
  TOOLS: TEST_TOOLS,
  tool: (id) => findTool(TEST_TOOLS, id),
  cardsFor: (capability) => toolCards('openai', TEST_TOOLS, capability),
  async checkKey(key) {
    const reply = await providerFetch('openai', 'https://api.openai.com/v1/models', { headers: { authorization: `Bearer ${key}` } });
    if (reply.status === 401) throw new Error('OpenAI did not accept that key. Copy it again from your API keys page.');
    if (!reply.ok) throw new Error(`The key check failed (${reply.status}).`);
  },
  fields: (toolId) => (findTool(TEST_TOOLS, toolId) ? [inputField('prompt', 'Prompt', 'longtext')] : []),
  async run(key, toolId, input, onStatus) {
    if (!findTool(TEST_TOOLS, toolId)) throw unknownToolError('OpenAI', toolId);
    onStatus('running');
    return { outputs: [], text: String(input.prompt ?? ''), raw: { key_length: key.length }, duration_ms: 0, model_version: null };
  },
  upload: checkReadable,
};
