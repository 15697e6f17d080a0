import { invoke } from '../bridge/invoke';

export type Distribution = 'app_store' | 'play_store' | 'direct';

export interface BuildRecord {
  os: string;
  distribution: Distribution;
}

const DISTRIBUTIONS: readonly string[] = ['app_store', 'play_store', 'direct'];

/** A command's text answer; '' when it fails or answers anything else. */
export function askText(command: string): Promise<string> {
  return invoke<unknown>(command, {}).then(
    (answer) => (typeof answer === 'string' ? answer : ''),
    () => '',
  );
}

async function readBuild(): Promise<BuildRecord> {
  const [os, distribution] = await Promise.all([askText('platform'), askText('distribution')]);
  if (DISTRIBUTIONS.includes(distribution)) return { os, distribution: distribution as Distribution };
  return { os, distribution: os === 'ios' ? 'app_store' : os === 'android' ? 'play_store' : 'direct' };
}

let build: Promise<BuildRecord> | null = null;

/** The platform and how this copy was distributed, asked once per page. */
export function appBuild(): Promise<BuildRecord> {
  build ??= readBuild();
  return build;
}

export async function updatesItself(): Promise<boolean> {
  return (await appBuild()).distribution === 'direct';
}
