import { invoke } from '../bridge/invoke';

export type Distribution = 'app_store' | 'play_store' | 'direct';

export interface BuildRecord {
  os: string;
  distribution: Distribution;
}

const DISTRIBUTIONS: readonly string[] = ['app_store', 'play_store', 'direct'];

/** A command's text answer, asked through `call` (the page's commands unless given); '' when it fails or answers anything else. */
export function askText(command: string, call: (command: string) => Promise<unknown> = (name) => invoke(name, {})): Promise<string> {
  return call(command).then(
    (answer) => (typeof answer === 'string' ? answer : ''),
    () => '',
  );
}

/** The platform and the way this copy was distributed, asked of the program once through `ask` (the page's commands unless given). */
export function createBuildInfo(ask: (command: string) => Promise<string> = (command) => askText(command)) {
  let build: Promise<BuildRecord> | null = null;

  async function readBuild(): Promise<BuildRecord> {
    const [os, distribution] = await Promise.all([ask('platform'), ask('distribution')]);
    if (DISTRIBUTIONS.includes(distribution)) return { os, distribution: distribution as Distribution };
    return { os, distribution: os === 'ios' ? 'app_store' : os === 'android' ? 'play_store' : 'direct' };
  }

  /** The platform and how this copy was distributed, asked once. */
  function appBuild(): Promise<BuildRecord> {
    build ??= readBuild();
    return build;
  }

  async function updatesItself(): Promise<boolean> {
    return (await appBuild()).distribution === 'direct';
  }

  return { appBuild, updatesItself };
}

/** The page's build record, asked once per page. */
export const { appBuild, updatesItself } = createBuildInfo();
