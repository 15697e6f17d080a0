// Finds the JSON objects embedded in a model's free text: every "{" that opens a balanced span
// which parses on its own as a JSON object, left to right.
//
// Walking a balanced span from every "{" and parsing each one costs time quadratic in the text,
// and a model looping on braces writes exactly such text. Instead one strict JSON scan runs from a
// "{" and records, for every object it opens, whether that object completes and where it ends:
// a parse from an object's own "{" reads the same tokens as the parse that met it inside another
// object. Every later "{" the scan passed over as an object start is therefore already decided,
// and a scan that meets a decided object jumps over it (or fails with it). A "{" inside a string
// gets its own scan, which fails within a few characters unless it ends its string, so the total
// work stays close to one pass over the text.

/** What an object's member holds; for a repeated name, the last one counts (as JSON.parse does). */
export type MemberKind = 'string' | 'number' | 'boolean' | 'null' | 'object' | 'array';

export interface ObjectSpan {
  /** Index of the "{". */
  start: number;
  /** Index just after the matching "}". */
  end: number;
  members: ReadonlyMap<string, MemberKind>;
}

const NOT_OBJECT = -1;
const UNKNOWN = 0;

const enum Mode {
  Value,
  ValueOrCloseArray,
  KeyOrCloseObject,
  Key,
  Colon,
  CommaOrClose,
}

const NUMBER = /-?(?:0|[1-9]\d*)(?:\.\d+)?(?:[eE][+-]?\d+)?/y;

function isBlank(code: number): boolean {
  return code === 0x20 || code === 0x0a || code === 0x0d || code === 0x09;
}

function isHex(code: number): boolean {
  return (code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x46) || (code >= 0x61 && code <= 0x66);
}

/** Index after the JSON string that opens at `at`, or -1 when it is not a valid string. */
function stringEnd(text: string, at: number): number {
  let i = at + 1;
  while (i < text.length) {
    const code = text.charCodeAt(i);
    if (code === 0x22) return i + 1;
    if (code < 0x20) return -1;
    if (code === 0x5c) {
      const next = text.charCodeAt(i + 1);
      if (next === 0x75) {
        for (let k = 2; k < 6; k++) if (!isHex(text.charCodeAt(i + k))) return -1;
        i += 6;
        continue;
      }
      // " \ / b f n r t
      if (next !== 0x22 && next !== 0x5c && next !== 0x2f && next !== 0x62 && next !== 0x66 && next !== 0x6e && next !== 0x72 && next !== 0x74) {
        return -1;
      }
      i += 2;
      continue;
    }
    i++;
  }
  return -1;
}

function keyText(text: string, start: number, end: number): string {
  const raw = text.slice(start + 1, end - 1);
  return raw.includes('\\') ? (JSON.parse(text.slice(start, end)) as string) : raw;
}

class ObjectScanner {
  /** Per index of a "{": UNKNOWN, NOT_OBJECT, or the end of the object that opens there. */
  private readonly ends: Int32Array;
  /** Member names and kinds, in pairs, of each object that completed. */
  private readonly members = new Map<number, string[]>();
  // The open containers of the running scan, the innermost at depth - 1: start, whether it is an
  // object, current key, and where its members begin on the shared pair stack. Slots are reused.
  private depth = 0;
  private readonly openStarts: number[] = [];
  private readonly openIsObject: boolean[] = [];
  private readonly openKeys: string[] = [];
  private readonly openPairs: number[] = [];
  private readonly pairs: string[] = [];
  private pairTop = 0;

  constructor(private readonly text: string) {
    this.ends = new Int32Array(text.length);
  }

  span(start: number): ObjectSpan | null {
    if (this.ends[start] === UNKNOWN) this.scan(start);
    const end = this.ends[start]!;
    if (end <= 0) return null;
    const pairs = this.members.get(start)!;
    const members = new Map<string, MemberKind>();
    for (let k = 0; k < pairs.length; k += 2) members.set(pairs[k]!, pairs[k + 1] as MemberKind);
    return { start, end, members };
  }

  /** Marks the scan's start and every object still open as not an object. */
  private fail(from: number): void {
    const { ends, openStarts, openIsObject } = this;
    for (let k = 0; k < this.depth; k++) {
      const start = openStarts[k]!;
      if (openIsObject[k] && ends[start] === UNKNOWN) ends[start] = NOT_OBJECT;
    }
    if (ends[from] === UNKNOWN) ends[from] = NOT_OBJECT;
  }

  /** One strict JSON parse of the value at `from` (a "{"), recording every object it opens. */
  private scan(from: number): void {
    const { text, ends, openStarts, openIsObject, openKeys, openPairs, pairs } = this;
    this.depth = 0;
    this.pairTop = 0;
    let mode = Mode.Value as Mode;
    let i = from;
    for (;;) {
      while (i < text.length && isBlank(text.charCodeAt(i))) i++;
      if (i >= text.length) return this.fail(from);
      const code = text.charCodeAt(i);
      let done: MemberKind;
      switch (mode) {
        case Mode.Value:
        case Mode.ValueOrCloseArray: {
          if (code === 0x5d && mode === Mode.ValueOrCloseArray) {
            done = this.close(i++);
            break;
          }
          if (code === 0x7b) {
            const known = ends[i]!;
            if (known === NOT_OBJECT) return this.fail(from);
            if (known > 0) {
              i = known;
              done = 'object';
              break;
            }
          }
          if (code === 0x7b || code === 0x5b) {
            const depth = this.depth++;
            openStarts[depth] = i;
            openIsObject[depth] = code === 0x7b;
            openKeys[depth] = '';
            openPairs[depth] = this.pairTop;
            mode = code === 0x7b ? Mode.KeyOrCloseObject : Mode.ValueOrCloseArray;
            i++;
            continue;
          }
          if (code === 0x22) {
            const end = stringEnd(text, i);
            if (end < 0) return this.fail(from);
            i = end;
            done = 'string';
          } else if (text.startsWith('true', i)) {
            i += 4;
            done = 'boolean';
          } else if (text.startsWith('false', i)) {
            i += 5;
            done = 'boolean';
          } else if (text.startsWith('null', i)) {
            i += 4;
            done = 'null';
          } else {
            NUMBER.lastIndex = i;
            if (!NUMBER.test(text)) return this.fail(from);
            i = NUMBER.lastIndex;
            done = 'number';
          }
          break;
        }
        case Mode.KeyOrCloseObject:
        case Mode.Key: {
          if (code === 0x7d && mode === Mode.KeyOrCloseObject) {
            done = this.close(i++);
            break;
          }
          if (code !== 0x22) return this.fail(from);
          const end = stringEnd(text, i);
          if (end < 0) return this.fail(from);
          openKeys[this.depth - 1] = keyText(text, i, end);
          i = end;
          mode = Mode.Colon;
          continue;
        }
        case Mode.Colon:
          if (code !== 0x3a) return this.fail(from);
          i++;
          mode = Mode.Value;
          continue;
        case Mode.CommaOrClose: {
          const inObject = openIsObject[this.depth - 1]!;
          if (code === 0x2c) {
            i++;
            mode = inObject ? Mode.Key : Mode.Value;
            continue;
          }
          if (code !== (inObject ? 0x7d : 0x5d)) return this.fail(from);
          done = this.close(i++);
          break;
        }
      }
      // A value is complete: it was the whole scan, or it fills a member or an item.
      const depth = this.depth;
      if (depth === 0) return;
      if (openIsObject[depth - 1]) {
        pairs[this.pairTop++] = openKeys[depth - 1]!;
        pairs[this.pairTop++] = done;
      }
      mode = Mode.CommaOrClose;
    }
  }

  /** Closes the innermost container at `at`; an object's end and members are recorded. */
  private close(at: number): MemberKind {
    const depth = --this.depth;
    if (!this.openIsObject[depth]) return 'array';
    const start = this.openStarts[depth]!;
    const base = this.openPairs[depth]!;
    this.ends[start] = at + 1;
    this.members.set(start, this.pairs.slice(base, this.pairTop));
    this.pairTop = base;
    return 'object';
  }
}

/** The spans that parse as JSON objects on their own, in order of their "{"; computed lazily. */
export function* objectSpans(text: string): Generator<ObjectSpan> {
  const scanner = new ObjectScanner(text);
  for (let at = text.indexOf('{'); at >= 0; at = text.indexOf('{', at + 1)) {
    const span = scanner.span(at);
    if (span) yield span;
  }
}

/** The value of a span as JSON.parse gives it. */
export function spanValue(text: string, span: ObjectSpan): Record<string, unknown> {
  return JSON.parse(text.slice(span.start, span.end)) as Record<string, unknown>;
}
