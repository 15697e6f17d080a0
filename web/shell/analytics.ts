// Analytics events of the views. Until the reporting to the maker's endpoint is built, events
// are kept in memory for this page's life.

export type EventParams = Record<string, string | number | boolean | null>;

export interface TrackedEvent {
  name: string;
  params: EventParams;
  time: number;
}

const events: TrackedEvent[] = [];

/** Records one event; never fails towards its caller. */
export function track(name: string, params: EventParams = {}): void {
  try {
    events.push({ name, params: { ...params }, time: Date.now() });
  } catch {
    // Counting must never stop what the user is doing.
  }
}

export function trackedEvents(): readonly TrackedEvent[] {
  return events;
}

export function clearTrackedEvents(): void {
  events.length = 0;
}
