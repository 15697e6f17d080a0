import type { AgentEvent, Node } from './records';

/** The payload of each event the page's bus carries. */
export interface AppEventMap {
  'agent://event': AgentEvent;
  'run-status': { node_id: string; status: string };
  'node-updated': Node;
}

export type AppEventName = keyof AppEventMap;

export interface AppEvents {
  /** Registers a handler for one event name; the returned function removes exactly that handler. */
  on<K extends AppEventName>(name: K, handler: (detail: AppEventMap[K]) => void): () => void;
  /** Delivers the detail synchronously to the handlers registered right now, in registration order. */
  emit<K extends AppEventName>(name: K, detail: AppEventMap[K]): void;
}

export function createAppEvents(): AppEvents {
  const target = new EventTarget();
  return {
    on(name, handler) {
      const listener = (event: Event) => handler((event as CustomEvent).detail);
      target.addEventListener(name, listener);
      return () => target.removeEventListener(name, listener);
    },
    emit(name, detail) {
      target.dispatchEvent(new CustomEvent(name, { detail }));
    },
  };
}

export const appEvents: AppEvents = createAppEvents();
