/**
 * A failure as the text the person sees: an error's message, else the thrown value as text, without
 * a leading "Error:" (what turning an error into text puts before its message).
 */
export function failureText(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  return text.replace(/^Error:\s*/, '');
}
