// Ids of messages shown before the agent has stored them. The time alone is not enough: two
// messages added in one millisecond would share an id, and replacing one would replace both.
let made = 0;

export function optimisticId(now: number = Date.now()): string {
  made += 1;
  return `tmp-${now}-${made}`;
}
