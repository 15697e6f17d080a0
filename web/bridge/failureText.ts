/**
 * A failure as the text the person sees: an error's message as written, else the thrown value as
 * text without the leading "Error:" that turning an error-like value into text puts before it.
 */
export function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure).replace(/^Error:\s*/, '');
}
