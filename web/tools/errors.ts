// The one error class of the on-device tools, and the platform's abort error they pass through.

/** Names of the tool failures a caller acts on; the text stays for the person. */
export type ToolErrorCode = 'not_a_time' | 'editor_stalled' | 'editor_crashed';

export class ToolError extends Error {
  override name = 'ToolError';
  readonly code: ToolErrorCode | null;

  constructor(message: string, code: ToolErrorCode | null = null) {
    super(message);
    this.code = code;
  }
}

export function abortError(): Error {
  return new DOMException('The operation was aborted.', 'AbortError');
}

export function isAbortError(e: unknown): boolean {
  return e instanceof Error || e instanceof DOMException ? e.name === 'AbortError' : false;
}

export function throwIfAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw abortError();
}
