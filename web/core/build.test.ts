import { expect, test } from 'vitest';
import { askText, createBuildInfo } from './build';

/** A build record over the program's answers by command; an Error is a command the program refuses. */
function buildWith(answers: Record<string, unknown>) {
  const asked: string[] = [];
  const program = async (command: string) => {
    asked.push(command);
    const answer = answers[command];
    if (answer instanceof Error) throw answer.message;
    return answer;
  };
  return { ...createBuildInfo((command) => askText(command, program)), asked };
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
  const { appBuild } = buildWith(answers);
  expect(await appBuild()).toEqual(record);
});

test('the record is asked for once and kept', async () => {
  const { appBuild, updatesItself, asked } = buildWith({ platform: 'linux', distribution: 'direct' });
  await appBuild();
  expect(await updatesItself()).toBe(true);
  expect(asked.sort()).toEqual(['distribution', 'platform']);
});
