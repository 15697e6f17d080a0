// Splits the end-to-end files into shards of about the same length, not the same count: a few
// files (a twenty-result window session, the stylesheet table) take ten times as long as most.
import { relative } from 'node:path';
import { BaseSequencer, type TestSpecification } from 'vitest/node';

/**
 * Seconds a file took in a run of every file one after another on an idle machine. A file not
 * listed counts as a short one; only the balance of the shards depends on these figures.
 */
const SECONDS: Record<string, number> = {
  'window-chat-scroll': 250,
  'window-video-results': 126,
  'agent-step-runs': 93,
  'start-stylesheet': 91,
  'window-rest': 150,
  'window-media-types': 63,
  'window-large-media': 50,
  'serve-address': 49,
  accessibility: 68,
  'window-result-kinds': 43,
  'sound-tools': 39,
  'media-providers': 37,
  'workspace-windowing': 34,
  'program-return': 30,
  'workspace-results': 29,
  'window-page-process': 26,
  rail: 29,
  'media-tools': 25,
  'workspace-plans': 25,
  'stop-and-resume': 21,
  'live-update': 19,
  'provider-layer': 19,
  'catalogue-search': 18,
  examine: 17,
  'product-analytics': 17,
  'plan-costs': 16,
};
const SHORT_FILE_SECONDS = 6;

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
