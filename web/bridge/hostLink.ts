// Whether the page still reaches its own program. A page served by `talvo --serve` outlives the
// program: once a command cannot get through at all, every view says so in one sentence instead
// of blaming a model or a provider, and the page reloads once the program answers again.
export const HOST_GONE_TEXT = 'Talvo has stopped. Start it again; this page reconnects by itself.';

type Listener = (lost: boolean) => void;

let lost = false;
const listeners = new Set<Listener>();

/** Says whether the program is gone; the page's listeners hear of every change. */
export function setHostLost(next: boolean): void {
  if (lost === next) return;
  lost = next;
  for (const listener of [...listeners]) listener(lost);
}

export function hostLost(): boolean {
  return lost;
}

/** Calls the listener whenever the program goes or comes back; answers the unsubscribe. */
export function onHostLink(listener: Listener): () => void {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** A request that reached no program at all (refused, reset) rejects with a TypeError from fetch. */
export async function reachHost(request: () => Promise<Response>): Promise<Response> {
  let response: Response;
  try {
    response = await request();
  } catch (failure) {
    if (!(failure instanceof TypeError)) throw failure;
    setHostLost(true);
    throw new Error(HOST_GONE_TEXT, { cause: failure });
  }
  setHostLost(false);
  return response;
}
