import { expect, test } from 'vitest';
import { createWorkInFlight } from './workInFlight';

test('work is in flight while runs go or a resume is under way, and a failed resume is let go', async () => {
  let runs = 1;
  let resume: () => Promise<void> = async () => undefined;
  const work = createWorkInFlight({ resume: () => resume(), runsInFlight: () => runs, turnsBusy: () => false });
  expect(work.workInFlight()).toBe(true);
  runs = 0;
  expect(work.workInFlight()).toBe(false);
  let release!: () => void;
  resume = () => new Promise<void>((resolve) => (release = resolve));
  const resumed = work.resumeInterruptedRuns();
  expect(work.workInFlight()).toBe(true);
  release();
  await resumed;
  expect(work.workInFlight()).toBe(false);
  resume = async () => {
    throw new Error('no network');
  };
  await expect(work.resumeInterruptedRuns()).resolves.toBeUndefined();
  expect(work.workInFlight()).toBe(false);
});

test('a live turn counts as work in flight', () => {
  let busy = true;
  const work = createWorkInFlight({ resume: async () => undefined, runsInFlight: () => 0, turnsBusy: () => busy });
  expect(work.workInFlight()).toBe(true);
  busy = false;
  expect(work.workInFlight()).toBe(false);
});
