// The one error class of the on-device tools, and the platform's abort error they pass through.

export class ToolError extends Error {
  override name = 'ToolError';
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

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}
