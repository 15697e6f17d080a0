// Splits the end-to-end files into shards of about the same length, not the same count: a few
// files (a twenty-result window session above all) take many times as long as most.
import { relative } from 'node:path';
import { BaseSequencer, type TestSpecification } from 'vitest/node';

/**
 * Seconds a file took in its shard of a whole run on 8 cores kept busy by other work (the
 * stylesheet table and the twenty-result window session estimated since they were made shorter).
 * A file not listed counts as a short one; only the balance of the shards depends on these figures.
 */
const SECONDS: Record<string, number> = {
  'start-stylesheet': 200,
  'window-chat-scroll': 700,
  accessibility: 368,
  'window-video-results': 326,
  'window-large-media': 256,
  'window-rest': 234,
  'agent-step-runs': 224,
  'window-playback': 197,
  'window-undecoded-results': 190,
  'asset-caching-window': 192,
  examine: 176,
  'media-tools': 166,
  'workspace-plans': 160,
  'live-update': 155,
  'window-result-kinds': 154,
  'provider-layer': 154,
  'sound-tools': 143,
  rail: 141,
  'media-providers': 137,
  'window-media-types': 132,
  bridge: 121,
  'voice-providers': 111,
  'program-return': 111,
  'workspace-results': 107,
  'catalogue-search': 106,
  workspace: 94,
  'stop-and-resume': 91,
  'window-page-process': 89,
  'window-rest-videos': 110,
  'plan-costs': 120,
  'workspace-turns': 87,
  'workspace-cards': 87,
  'product-analytics': 81,
  onboarding: 81,
  'serve-address': 76,
  'honest-screens': 71,
  'agent-turns': 67,
  start: 63,
  signin: 51,
  'serve-tabs': 51,
  feedback: 47,
  'voice-notices': 44,
  'agent-plans': 39,
  'window-tools': 38,
  'window-keys': 34,
  catalogue: 34,
  'asset-caching': 34,
  'start-account': 30,
  'media-window': 30,
  providers: 29,
  keyring: 29,
  'model-fields': 28,
  'workspace-focus': 40,
  'workspace-windowing': 21,
  'http-bridge': 20,
};
const SHORT_FILE_SECONDS = 15;

function secondsOf(file: string): number {
  return SECONDS[/([^/]+)\.e2e\.ts$/.exec(file)?.[1] ?? ''] ?? SHORT_FILE_SECONDS;
}

export default class ShardSequencer extends BaseSequencer {
  // Longest first, each onto the shard with the least so far: every shard of a run makes the
  // same split, since it depends only on the file names.
  override async shard(files: TestSpecification[]): Promise<TestSpecification[]> {
    const { index, count } = this.ctx.config.shard!;
    const named = files.map((spec) => ({ spec, name: relative(this.ctx.config.root, spec.moduleId) }));
    named.sort((a, b) => secondsOf(b.name) - secondsOf(a.name) || (a.name < b.name ? -1 : 1));
    const load = new Array<number>(count).fill(0);
    const mine: TestSpecification[] = [];
    for (const { spec, name } of named) {
      const lightest = load.indexOf(Math.min(...load));
      load[lightest] = (load[lightest] ?? 0) + secondsOf(name);
      if (lightest === index - 1) mine.push(spec);
    }
    return mine;
  }
}
