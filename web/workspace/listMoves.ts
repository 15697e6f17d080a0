// A scrolling list moves itself: a windowed list corrects its place for rows measured above the
// view, and keeps the rows in view where they were when rows are read in above them. Such a move
// is written here, so that what watches for the user's scrolling tells it from theirs.

const movedTo = new WeakMap<Element, number>();

/** Sets the list's scroll top as its own move, not the user's. */
export function moveListItself(list: Element, top: number): void {
  list.scrollTop = top;
  movedTo.set(list, list.scrollTop);
}

/** Notes that the list has just moved itself to where it stands (a write made elsewhere). */
export function noteListMovedItself(list: Element): void {
  movedTo.set(list, list.scrollTop);
}

/** Whether the list stands where it last moved itself. */
export function standsWhereItMovedItself(list: Element): boolean {
  const top = movedTo.get(list);
  return top !== undefined && Math.abs(list.scrollTop - top) <= 1;
}
