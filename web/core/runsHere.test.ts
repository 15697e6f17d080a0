import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setPageRuns } from '../bridge/pageRuns';
import { fakePageRuns, type FakePageRuns } from '../bridge/testing/fakePageRuns';
import { holdRun, onRunsElsewhere, runElsewhere, runsHere, shareRunsHere, shownRun, turnKey } from './runsHere';

let program: FakePageRuns;
const releases: (() => void)[] = [];

beforeEach(() => {
  program = fakePageRuns();
  setPageRuns(program);
  shareRunsHere();
});
afterEach(() => {
  releases.splice(0).forEach((release) => release());
  program.say([]);
  setPageRuns(null);
});

const running = (id: string) => ({ id, status: 'running' as const, params_json: '{}' });

describe('runs of this page and of the other live pages', () => {
  it('tells the program each run, resume and turn this page holds, and lets go of each', () => {
    releases.push(holdRun('n1'), holdRun('n2', 'resume'), holdRun(turnKey('p1'), 'turn'));
    expect(program.declare.mock.calls.at(-1)![0]).toEqual(['n1', 'n2', 'turn:p1']);
    releases.splice(0, 1)[0]!();
    expect(program.declare.mock.calls.at(-1)![0]).toEqual(['n2', 'turn:p1']);
  });

  it('reads a run another live page carries out as running, and as interrupted once no live page does', () => {
    let told = 0;
    const off = onRunsElsewhere(() => (told += 1));
    program.say(['n9', turnKey('p1')]);
    expect(told).toBe(1);
    expect(runElsewhere('n9')).toBe(true);
    expect(runsHere().elsewhere.has(turnKey('p1'))).toBe(true);
    expect(shownRun(running('n9'), runsHere())).toBe('running');
    // What this page carries out itself is its own, not elsewhere.
    releases.push(holdRun('n1'));
    program.say(['n9', 'n1', turnKey('p1')]);
    expect(told).toBe(1);
    expect(runElsewhere('n1')).toBe(false);
    program.say(['n1']);
    expect(told).toBe(2);
    expect(shownRun(running('n9'), runsHere())).toBe('interrupted');
    off();
  });

  it("a run this page has just let go is not read as another page's until the program says so", () => {
    const release = holdRun('n1');
    program.say(['n1']);
    release();
    // The program has not heard of the release yet; its last word still names the run.
    expect(runElsewhere('n1')).toBe(false);
    expect(shownRun(running('n1'), runsHere())).toBe('interrupted');
    program.say([]);
    expect(runElsewhere('n1')).toBe(false);
    // Another page takes it up afterwards: that is another page's run.
    program.say(['n1']);
    expect(runElsewhere('n1')).toBe(true);
  });
});
