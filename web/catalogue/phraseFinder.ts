// Finds which of a fixed set of phrases occur in a text, in one pass over the text however many
// phrases there are (an Aho–Corasick automaton over UTF-16 units). ASCII moves are a full table, so the
// pass over ordinary text never walks fall-back chains.

const ASCII = 128;

export class PhraseFinder {
  private readonly next: Map<number, number>[] = [new Map()];
  private readonly fallback: number[] = [0];
  /** The phrases that end at each state, its fall-back chain's included. */
  private readonly ends: string[][] = [[]];
  private readonly known: Set<string>;
  private readonly asciiMoves: Int32Array;

  constructor(phrases: Iterable<string>) {
    this.known = new Set(phrases);
    for (const phrase of this.known) {
      if (!phrase) continue;
      let state = 0;
      for (let at = 0; at < phrase.length; at++) {
        const unit = phrase.charCodeAt(at);
        let to = this.next[state]!.get(unit);
        if (to === undefined) {
          to = this.next.length;
          this.next.push(new Map());
          this.fallback.push(0);
          this.ends.push([]);
          this.next[state]!.set(unit, to);
        }
        state = to;
      }
      this.ends[state]!.push(phrase);
    }
    // Breadth first, so each state's fall-back is settled before its children need it.
    const queue = [...this.next[0]!.values()];
    for (let head = 0; head < queue.length; head++) {
      const state = queue[head]!;
      for (const [unit, child] of this.next[state]!) {
        let back = this.fallback[state]!;
        while (back !== 0 && !this.next[back]!.has(unit)) back = this.fallback[back]!;
        const target = this.next[back]!.get(unit);
        this.fallback[child] = target !== undefined && target !== child ? target : 0;
        this.ends[child]!.push(...this.ends[this.fallback[child]!]!);
        queue.push(child);
      }
    }
    this.asciiMoves = new Int32Array(this.next.length * ASCII);
    for (const state of [0, ...queue]) {
      for (let unit = 0; unit < ASCII; unit++) this.asciiMoves[state * ASCII + unit] = this.move(state, unit);
    }
  }

  private move(from: number, unit: number): number {
    let state = from;
    let to = this.next[state]!.get(unit);
    while (to === undefined && state !== 0) {
      state = this.fallback[state]!;
      to = this.next[state]!.get(unit);
    }
    return to ?? 0;
  }

  /** Whether the finder was built with this phrase (only those are found). */
  knows(phrase: string): boolean {
    return this.known.has(phrase);
  }

  /** Every known phrase that occurs in the text. */
  find(text: string): Set<string> {
    const found = new Set<string>();
    let state = 0;
    for (let at = 0; at < text.length; at++) {
      const unit = text.charCodeAt(at);
      state = unit < ASCII ? this.asciiMoves[state * ASCII + unit]! : this.move(state, unit);
      const ends = this.ends[state]!;
      for (let end = 0; end < ends.length; end++) found.add(ends[end]!);
    }
    return found;
  }
}
