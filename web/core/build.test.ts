import { beforeEach, expect, test, vi } from 'vitest';

beforeEach(() => vi.resetModules());

async function buildWith(answers: Record<string, unknown>) {
  const { setTransport: set } = await import('../bridge/invoke');
  const asked: string[] = [];
  set(async ({ command }) => {
    asked.push(command);
    const answer = answers[command];
    if (answer instanceof Error) throw answer.message;
    return answer;
  });
  const { appBuild, updatesItself } = await import('./build');
  return { appBuild, updatesItself, asked };
}

test.each([
  [
    { platform: 'linux', distribution: 'direct' },
    { os: 'linux', distribution: 'direct' },
  ],
  [
    { platform: 'ios', distribution: 'other' },
    { os: 'ios', distribution: 'app_store' },
  ],
  [
    { platform: 'android', distribution: new Error('no') },
    { os: 'android', distribution: 'play_store' },
  ],
  [
    { platform: new Error('no'), distribution: new Error('no') },
    { os: '', distribution: 'direct' },
  ],
])('answers %j as %j', async (answers, record) => {
  const { appBuild } = await buildWith(answers);
  expect(await appBuild()).toEqual(record);
});

test('the record is asked for once and kept', async () => {
  const { appBuild, updatesItself, asked } = await buildWith({ platform: 'linux', distribution: 'direct' });
  await appBuild();
  expect(await updatesItself()).toBe(true);
  expect(asked.sort()).toEqual(['distribution', 'platform']);
});
