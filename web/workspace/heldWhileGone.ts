// While the program is gone the workspace keeps what it last showed. A turn or a run cut off with
// the program fails in the page, and what it then reports (a failed step, a job paused, a turn
// ended) is not what happened to the work: the page reads the store again once the program is
// back, and until then its overlay is the one thing it says.
import { hostLost } from '../bridge/hostLink';
import type { AppEventMap, AppEventName, AppEvents } from '../core/events';

/** The bus as the workspace hears it: events that come while the program is gone are not applied. */
export function heldWhileGone(events: AppEvents): AppEvents {
  return {
    on<K extends AppEventName>(name: K, handler: (detail: AppEventMap[K]) => void) {
      return events.on(name, (detail) => {
        if (!hostLost()) handler(detail);
      });
    },
    emit: (name, detail) => events.emit(name, detail),
  };
}
