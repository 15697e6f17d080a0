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

interface Frame {
  start: number;
  /** Present for objects, absent for arrays. */
  members?: Map<string, MemberKind>;
  key: string;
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
      if (![0x22, 0x5c, 0x2f, 0x62, 0x66, 0x6e, 0x72, 0x74].includes(next)) return -1;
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
  private readonly members = new Map<number, Map<string, MemberKind>>();

  constructor(private readonly text: string) {
    this.ends = new Int32Array(text.length);
  }

  span(start: number): ObjectSpan | null {
    if (this.ends[start] === UNKNOWN) this.scan(start);
    const end = this.ends[start]!;
    return end > 0 ? { start, end, members: this.members.get(start)! } : null;
  }

  /** One strict JSON parse of the value at `from` (a "{"), recording every object it opens. */
  private scan(from: number): void {
    const { text, ends } = this;
    const frames: Frame[] = [];
    let mode = Mode.Value as Mode;
    let i = from;
    const fail = () => {
      for (const frame of frames) if (frame.members && ends[frame.start] === UNKNOWN) ends[frame.start] = NOT_OBJECT;
      if (ends[from] === UNKNOWN) ends[from] = NOT_OBJECT;
    };
    // Called after each complete value; false once the top-level value is done.
    const completed = (kind: MemberKind): boolean => {
      const top = frames[frames.length - 1];
      if (!top) return false;
      if (top.members) top.members.set(top.key, kind);
      mode = Mode.CommaOrClose;
      return true;
    };
    const closeFrame = (): boolean => {
      const frame = frames.pop()!;
      if (frame.members) {
        ends[frame.start] = i + 1;
        this.members.set(frame.start, frame.members);
      }
      i++;
      return completed(frame.members ? 'object' : 'array');
    };

    for (;;) {
      while (i < text.length && isBlank(text.charCodeAt(i))) i++;
      if (i >= text.length) return fail();
      const code = text.charCodeAt(i);
      switch (mode) {
        case Mode.Value:
        case Mode.ValueOrCloseArray: {
          if (code === 0x5d && mode === Mode.ValueOrCloseArray) {
            if (!closeFrame()) return;
            continue;
          }
          let kind: MemberKind;
          if (code === 0x7b) {
            const known = ends[i]!;
            if (known === NOT_OBJECT) return fail();
            if (known > 0 && i !== from) {
              i = known;
              kind = 'object';
            } else {
              frames.push({ start: i, members: new Map(), key: '' });
              mode = Mode.KeyOrCloseObject;
              i++;
              continue;
            }
          } else if (code === 0x5b) {
            frames.push({ start: i, key: '' });
            mode = Mode.ValueOrCloseArray;
            i++;
            continue;
          } else if (code === 0x22) {
            const end = stringEnd(text, i);
            if (end < 0) return fail();
            i = end;
            kind = 'string';
          } else if (text.startsWith('true', i) || text.startsWith('null', i)) {
            kind = code === 0x74 ? 'boolean' : 'null';
            i += 4;
          } else if (text.startsWith('false', i)) {
            kind = 'boolean';
            i += 5;
          } else {
            NUMBER.lastIndex = i;
            if (!NUMBER.test(text)) return fail();
            i = NUMBER.lastIndex;
            kind = 'number';
          }
          if (!completed(kind)) return;
          continue;
        }
        case Mode.KeyOrCloseObject:
        case Mode.Key: {
          if (code === 0x7d && mode === Mode.KeyOrCloseObject) {
            if (!closeFrame()) return;
            continue;
          }
          if (code !== 0x22) return fail();
          const end = stringEnd(text, i);
          if (end < 0) return fail();
          frames[frames.length - 1]!.key = keyText(text, i, end);
          i = end;
          mode = Mode.Colon;
          continue;
        }
        case Mode.Colon:
          if (code !== 0x3a) return fail();
          i++;
          mode = Mode.Value;
          continue;
        case Mode.CommaOrClose: {
          const top = frames[frames.length - 1]!;
          if (code === 0x2c) {
            i++;
            mode = top.members ? Mode.Key : Mode.Value;
            continue;
          }
          if (code === (top.members ? 0x7d : 0x5d)) {
            if (!closeFrame()) return;
            continue;
          }
          return fail();
        }
      }
    }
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
