import { describe, expect, test } from 'vitest';
import { objectSpans, spanValue } from './jsonObjects';

/** The plain definition: walk a balanced span from every "{", then parse it. Quadratic, for checking. */
function objectEnd(text: string, start: number): number | null {
  let depth = 0;
  let inString = false;
  let escaped = false;
  for (let i = start; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (escaped) escaped = false;
      else if (c === '\\') escaped = true;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === '{') depth++;
    else if (c === '}') {
      if (depth === 0) return null;
      depth--;
      if (depth === 0) return i + 1;
    }
  }
  return null;
}

function slowSpans(text: string): Array<[number, number, unknown]> {
  const out: Array<[number, number, unknown]> = [];
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== '{') continue;
    const end = objectEnd(text, i);
    if (end === null) continue;
    try {
      const value: unknown = JSON.parse(text.slice(i, end));
      if (value && typeof value === 'object' && !Array.isArray(value)) out.push([i, end, value]);
    } catch {
      // not an object on its own
    }
  }
  return out;
}

function fastSpans(text: string): Array<[number, number, unknown]> {
  return [...objectSpans(text)].map((span) => [span.start, span.end, spanValue(text, span)]);
}

describe('objectSpans', () => {
  test.each([
    'no braces',
    '{}',
    '{"a":1}',
    'Sure! ```json\n{"say":"hi","action":{"type":"reply"}}\n``` done',
    '{"a":{"b":{"c":[1,{"d":null}]}}} tail {"e":true}',
    '{"a":"{}","b":"{\\"x\\":1}"}',
    '{"a":"{","":1}',
    '{"a":[}]}',
    '{{{{{{',
    '}}}{}{{}',
    '{"a":1,"a":{"b":2}}',
    '{"\\u0041":1, "x" : [ 1 , 2.5e3 , -0 , "s" ] }',
    '{"a":01}',
    '{"a":"line\nbreak"}',
    '{"a":1} {"b":2',
    '{"say":"a \\"quoted\\" {brace}"}',
    '{"__proto__":{"say":1}}',
    '{"x":"{\\"say\\":\\"hi\\"}"}',
  ])('%j gives the same objects as the plain definition', (text) => {
    expect(fastSpans(text)).toEqual(slowSpans(text));
  });

  test('random brace soup agrees with the plain definition', () => {
    const pieces = ['{', '}', '"', '\\', ':', ',', '"a"', '1', '[', ']', ' ', 'x', '"say"', 'null', '{"k":', '"\\""'];
    let seed = 7;
    const next = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed;
    };
    for (let round = 0; round < 2000; round++) {
      let text = '';
      const length = next() % 24;
      for (let k = 0; k < length; k++) text += pieces[next() % pieces.length];
      expect(fastSpans(text), text).toEqual(slowSpans(text));
    }
  });

  test('members record what each object member holds, the last repeated name winning', () => {
    const [span] = objectSpans('x {"type":1,"say":null,"type":"run","a":[],"b":{}} y');
    expect(span && Object.fromEntries(span.members)).toEqual({ type: 'string', say: 'null', a: 'array', b: 'object' });
  });

  test('deep nesting and long brace runs are handled without recursion', () => {
    const depth = 100_000;
    const nested = '{"a":'.repeat(depth) + '1' + '}'.repeat(depth);
    const spans = [...objectSpans(nested)];
    expect(spans).toHaveLength(depth);
    expect(spans[depth - 1]).toMatchObject({ start: (depth - 1) * 5, end: depth * 5 + 2 });
    expect([...objectSpans('{'.repeat(depth))]).toEqual([]);
  });
});
