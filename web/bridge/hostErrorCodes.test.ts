// @vitest-environment node
// The page's list of host error codes against the codes the native sources can send: every code
// given to AppError::msg, AppError::code()'s own, and the command path's refusals.
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { HOST_ERROR_CODES } from './hostErrorCodes';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

/** The source with its comments blanked; string and character literals are kept as written. */
function withoutComments(source: string): string {
  let out = '';
  let i = 0;
  while (i < source.length) {
    const rest = source.slice(i, i + 2);
    if (rest === '//') {
      while (i < source.length && source[i] !== '\n') i += 1;
    } else if (rest === '/*') {
      const end = source.indexOf('*/', i + 2);
      i = end < 0 ? source.length : end + 2;
      out += ' ';
    } else if (opensLiteral(source, i)) {
      const end = literalEnd(source, i);
      out += source.slice(i, end);
      i = end;
    } else {
      out += source[i];
      i += 1;
    }
  }
  return out;
}

/** Whether the quote at `i` opens a literal: a quote after a number (300'000) separates its digits. */
function opensLiteral(source: string, i: number): boolean {
  if (source[i] === '"') return true;
  if (source[i] !== "'") return false;
  const before = /[A-Za-z0-9_]*$/.exec(source.slice(Math.max(0, i - 40), i))![0];
  return ['', 'L', 'u', 'U', 'u8'].includes(before);
}

/** The index just past the string or character literal (raw strings included) that starts at `start`. */
function literalEnd(source: string, start: number): number {
  const quote = source[start]!;
  if (quote === '"' && source[start - 1] === 'R') {
    const open = source.indexOf('(', start);
    const closing = `)${source.slice(start + 1, open)}"`;
    return source.indexOf(closing, open) + closing.length;
  }
  let i = start + 1;
  while (i < source.length && source[i] !== quote) i += source[i] === '\\' ? 2 : 1;
  return i + 1;
}

/** The top-level arguments of the bracketed list that opens at `open` ("(" or "{"), as written. */
function argumentsAt(source: string, open: number): string[] {
  const args: string[] = [];
  let depth = 0;
  let start = open + 1;
  for (let i = open; i < source.length; i += 1) {
    const c = source[i]!;
    if (opensLiteral(source, i)) {
      i = literalEnd(source, i) - 1;
    } else if ('({['.includes(c)) {
      depth += 1;
    } else if (')}]'.includes(c)) {
      depth -= 1;
      if (depth === 0) {
        args.push(source.slice(start, i).trim());
        return args;
      }
    } else if (c === ',' && depth === 1) {
      args.push(source.slice(start, i).trim());
      start = i + 1;
    }
  }
  throw new Error(`unclosed list at ${open}`);
}

/** The body of the function whose definition starts with `head`, braces included. */
function bodyOf(source: string, head: string): string {
  const at = source.indexOf(head);
  if (at < 0) throw new Error(`no ${head}`);
  const open = source.indexOf('{', at);
  return `{${argumentsAt(source, open).join(',')}}`;
}

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.(cpp|hpp)$/.test(entry.name) ? [path] : [];
  });
}

const CODE = /^"([a-z_]+)"$/;

/**
 * The codes a source sends, and the code slots this check cannot read. A slot holding an
 * expression passes a code along when it names `code` (a refusal's or an error's); in a sentence
 * it must be a literal.
 */
function scan(text: string): { codes: string[]; unreadable: string[] } {
  const source = withoutComments(text);
  const codes: string[] = [];
  const unreadable: string[] = [];
  const take = (slot: string | undefined, passesAlong: boolean) => {
    if (slot === undefined) return;
    const literal = CODE.exec(slot);
    if (literal) codes.push(literal[1]!);
    else if (!(passesAlong && /\bcode\b/.test(slot))) unreadable.push(slot);
  };
  // Defaults: a sentence's code, a refusal's code.
  for (const match of source.matchAll(/\bcode\s*=\s*("[^"]*")/g)) take(match[1], false);
  // A sentence given its own code: AppError::msg(sentence, code).
  for (const match of source.matchAll(/\bAppError::msg\(/g)) take(argumentsAt(source, match.index + match[0].length - 1)[1], false);
  // A refusal made in place: Rejection{text, code} and {CommandAnswer::Kind::Rejected, text, file, code}.
  for (const match of source.matchAll(/\bRejection\{/g)) take(argumentsAt(source, match.index + match[0].length - 1)[1], true);
  for (const match of source.matchAll(/\{\s*CommandAnswer::Kind::Rejected\b/g)) take(argumentsAt(source, match.index)[3], true);
  return { codes, unreadable };
}

/** Every code the native sources can send, and where a code is written so that this check cannot read it. */
function nativeCodes(): { codes: Set<string>; unreadable: string[] } {
  const codes = new Set<string>();
  const unreadable: string[] = [];
  for (const path of sourceFiles(join(root, 'src'))) {
    const found = scan(readFileSync(path, 'utf8'));
    for (const code of found.codes) codes.add(code);
    for (const slot of found.unreadable) unreadable.push(`${relative(root, path)}: ${slot}`);
  }
  // The codes of a failure kept whole.
  const appError = withoutComments(readFileSync(join(root, 'src/base/app_error.cpp'), 'utf8'));
  for (const match of bodyOf(appError, 'std::string AppError::code() const').matchAll(/"([a-z_]+)"/g)) codes.add(match[1]!);
  return { codes, unreadable };
}

describe('host error codes', () => {
  const { codes, unreadable } = nativeCodes();

  it('are exactly the codes the native sources send', () => {
    expect([...HOST_ERROR_CODES].sort()).toEqual([...codes].sort());
    expect(new Set(HOST_ERROR_CODES).size).toBe(HOST_ERROR_CODES.length);
  });

  it('are written in the native sources where this check can read them', () => {
    expect(unreadable).toEqual([]);
  });
});

describe('reading native sources', () => {
  it.each([
    ['a code given to a sentence', 'return AppError::msg("Text (with, commas)", "some_code");', ['some_code'], []],
    ['a sentence over several lines', 'AppError::msg(\n  "A " + std::string(name) +\n  " b",\n  "spread_code")', ['spread_code'], []],
    ['a refusal made in place', 'return std::unexpected(Rejection{"t", "refused_here"});', ['refused_here'], []],
    ['an answer refused in place', 'return {CommandAnswer::Kind::Rejected, text(a, b), nullptr, "answer_code"};', ['answer_code'], []],
    ['a code passed along', 'return {CommandAnswer::Kind::Rejected, t, nullptr, std::move(outcome.error().code)};', [], []],
    ['a default', 'struct R { std::string code = "default_code"; };', ['default_code'], []],
    ['a code in a comment', '// AppError::msg("x", "not_a_code")\n/* Rejection{"y", "nor_this"} */', [], []],
    ['a code the check cannot read', 'AppError::msg("x", kCodeName)', [], ['kCodeName']],
    ['a code after a number with digit separators', 'f(60\'000);\nAppError::msg("x", "after_number"); char c = \')\';', ['after_number'], []],
    ['a raw string holding a bracket', 'AppError::msg(R"(a ) b)", "after_raw")', ['after_raw'], []],
  ])('finds %s', (_case, text, codes, unreadable) => {
    expect(scan(text)).toEqual({ codes, unreadable });
  });
});
