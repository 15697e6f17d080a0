import { describe, expect, it, vi } from 'vitest';
import { linkedPageRuns, readRunsMessage, type LiveRuns, type PostRuns } from './pageRuns';
import type { LinkListener, ServeLink } from './serveLink';

/** A link whose proof and messages the test gives. */
function fakeLink() {
  let page: string | null = null;
  const listeners = new Set<LinkListener>();
  const link: ServeLink & { prove(nonce: string): void; lose(): void; say(text: string): void; asked: number } = {
    asked: 0,
    proven: async () => {
      link.asked += 1;
      return page !== null;
    },
    provenNow: () => page !== null,
    page: () => page,
    listen(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    prove(nonce) {
      page = nonce;
      for (const listener of [...listeners]) listener.proven?.(nonce);
    },
    lose() {
      page = null;
    },
    say(text) {
      for (const listener of [...listeners]) listener.message?.(text);
    },
  };
  return link;
}

/** A program that answers each telling when the test lets it. */
function heldPost() {
  const calls: { page: string; runs: readonly string[]; news: boolean; answer: (news: LiveRuns | null) => void }[] = [];
  const post: PostRuns = (page, runs, news) => new Promise((answer) => calls.push({ page, runs, news, answer }));
  return { post, calls };
}

const news = (version: number, ...runs: string[]): LiveRuns => ({ version, runs: new Set(runs) });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('readRunsMessage', () => {
  it.each([
    ['runs 3 a b', news(3, 'a', 'b')],
    ['runs 7', news(7)],
    ['runs x a', null],
    ['runs', null],
    ['other 3 a', null],
  ])('%s', (text, read) => {
    expect(readRunsMessage(text)).toEqual(read);
  });
});

describe('linkedPageRuns', () => {
  it('tells the program its runs once a socket is proven, one telling at a time and the last word after', async () => {
    const link = fakeLink();
    const { post, calls } = heldPost();
    const runs = linkedPageRuns(link, post);
    const heard: string[][] = [];
    runs.onChange((now) => heard.push([...now]));
    let known = false;
    void runs.known().then(() => (known = true));

    // No socket yet: the page asks for a proof, and tells nothing until it has one.
    runs.declare(['a']);
    expect(link.asked).toBe(1);
    expect(calls).toHaveLength(0);
    link.prove('n1');
    expect(calls.map(({ page, runs }) => [page, runs])).toEqual([['n1', ['a']]]);

    // Changes while the program has not answered go in one later telling.
    runs.declare(['a', 'b']);
    runs.declare(['b']);
    expect(calls).toHaveLength(1);
    calls[0]!.answer(news(1, 'a', 'x'));
    await settle();
    expect(known).toBe(true);
    expect(calls.map(({ runs }) => runs)).toEqual([['a'], ['b']]);
    // The program's message of the same change may come before the answer: only a later version counts.
    link.say('runs 2 b x');
    calls[1]!.answer(news(2, 'b', 'x'));
    await settle();
    link.say('runs 1 a');
    link.say('not runs');
    expect(heard).toEqual([
      ['a', 'x'],
      ['b', 'x'],
    ]);
    expect([...runs.current()]).toEqual(['b', 'x']);
  });

  it('tells news of a stored run once, and again with the next telling when the program did not take it', async () => {
    const link = fakeLink();
    const { post, calls } = heldPost();
    const runs = linkedPageRuns(link, post);
    link.prove('n1');
    calls.at(-1)!.answer(news(1));
    await settle();
    runs.declare(['a']);
    runs.declare(['a'], true);
    calls.at(-1)!.answer(news(2, 'a'));
    await settle();
    expect(calls.map(({ runs, news }) => [runs, news])).toEqual([
      [[], false],
      [['a'], false],
      [['a'], true],
    ]);
    calls.at(-1)!.answer(null);
    await settle();
    runs.declare(['a']);
    expect(calls.at(-1)!.news).toBe(true);
    calls.at(-1)!.answer(news(3, 'a'));
    await settle();
    runs.declare([]);
    expect(calls.at(-1)!.news).toBe(false);
  });

  it('tells its runs again on each new socket, since the program forgot them with the old one', async () => {
    const link = fakeLink();
    const { post, calls } = heldPost();
    const runs = linkedPageRuns(link, post);
    link.prove('n1');
    runs.declare(['a']);
    calls.at(-1)!.answer(news(1, 'a'));
    await settle();
    // The socket ended while a telling was on its way: the program did not take it.
    runs.declare(['a', 'b']);
    link.lose();
    calls.at(-1)!.answer(null);
    await settle();
    link.prove('n2');
    expect(calls.at(-1)!.page).toBe('n2');
    expect(calls.at(-1)!.runs).toEqual(['a', 'b']);
    calls.at(-1)!.answer(news(3, 'a', 'b'));
    await settle();
    expect([...runs.current()]).toEqual(['a', 'b']);
  });

  it('tells no more runs than the program takes at once', () => {
    const link = fakeLink();
    const post = vi.fn<PostRuns>(() => new Promise(() => undefined));
    const runs = linkedPageRuns(link, post);
    runs.declare(Array.from({ length: 300 }, (_, k) => `r${k}`));
    link.prove('n1');
    expect(post.mock.calls.at(-1)![1]).toHaveLength(256);
  });
});
