// Whether the page still reaches its own program. A page can outlive its program: once a command
// cannot get through at all, every view says so in one sentence instead of blaming a model or a
// provider, and the page reloads once the program answers again.

/** In the desktop window, whose page the program serves at the same address each time. */
export const HOST_GONE_TEXT = 'Talvo has stopped. Start it again; this page reconnects by itself.';
/**
 * In a browser tab: each run of `talvo --serve` listens on an address no earlier run used, so a
 * tab of an earlier run never gets back in.
 */
export const SERVED_HOST_GONE_TEXT = "Talvo has stopped or restarted. Start it if it isn't running, then open the address it printed.";

/** What the page says while its program is gone. */
export function hostGoneText(): string {
  return typeof window !== 'undefined' && window.location.protocol === 'talvo:' ? HOST_GONE_TEXT : SERVED_HOST_GONE_TEXT;
}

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
    throw new Error(hostGoneText(), { cause: failure });
  }
  setHostLost(false);
  return response;
}
