/** Up to two letters for an avatar: the first letters of the first two pieces of a name or e-mail address. */
export function initialsOf(text: string): string {
  return text
    .split(/[\s@._-]+/u)
    .filter((piece) => piece !== '')
    .slice(0, 2)
    .map((piece) => (Array.from(piece)[0] ?? '').toUpperCase())
    .join('');
}
