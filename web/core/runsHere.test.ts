import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setPageRuns } from '../bridge/pageRuns';
import { fakePageRuns, type FakePageRuns } from '../bridge/testing/fakePageRuns';
import { holdRun, onRunsElsewhere, runElsewhere, runsHere, runStored, shareRunsHere, shownRun, turnKey } from './runsHere';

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
  it('reads a run that ended in another page as running until this page has read the store again', async () => {
    let reread!: () => void;
    const rereads: Promise<void>[] = [];
    const off = onRunsElsewhere(() => {
      const done = new Promise<void>((resolve) => (reread = resolve));
      rereads.push(done);
      return done;
    });
    program.say(['n9']);
    expect(rereads).toHaveLength(1);
    reread();
    // The other page ends its run: until the store is read again, the node this page holds still
    // says running, and must not read as cut off (nor offer to run it again).
    program.say([]);
    expect(rereads).toHaveLength(2);
    expect(shownRun(running('n9'), runsHere())).toBe('running');
    await Promise.resolve();
    expect(runElsewhere('n9')).toBe(true);
    reread();
    await vi.waitFor(() => expect(runElsewhere('n9')).toBe(false));
    // Read again: the store says what the run came to.
    expect(shownRun(running('n9'), runsHere())).toBe('interrupted');
    off();
  });

  it('tells the program each run, resume and turn this page holds, and lets go of each', () => {
    releases.push(holdRun('n1'), holdRun('n2', 'resume'), holdRun(turnKey('p1'), 'turn'));
    expect(program.declare.mock.calls.at(-1)![0]).toEqual(['n1', 'n2', 'turn:p1']);
    // Its node stored, a run is news for the others though the runs stay the same.
    runStored('n1');
    expect(program.declare.mock.calls.at(-1)).toEqual([['n1', 'n2', 'turn:p1'], true]);
    releases.splice(0, 1)[0]!();
    expect(program.declare.mock.calls.at(-1)![0]).toEqual(['n2', 'turn:p1']);
    const told = program.declare.mock.calls.length;
    runStored('n1');
    expect(program.declare.mock.calls.length).toBe(told);
  });

  it('reads a run another live page carries out as running, and as interrupted once no live page does', async () => {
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
    expect(told).toBe(2);
    expect(runElsewhere('n1')).toBe(false);
    // Another page's news of a run that stays the same: this page reads the store again too.
    program.say(['n9', 'n1', turnKey('p1')]);
    expect(told).toBe(3);
    program.say(['n1']);
    expect(told).toBe(4);
    // Once the store is read again (at once here: the listener answers nothing to wait for).
    await vi.waitFor(() => expect(shownRun(running('n9'), runsHere())).toBe('interrupted'));
    // With nothing elsewhere, the program's word is of this page's own runs.
    program.say(['n1']);
    expect(told).toBe(4);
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
