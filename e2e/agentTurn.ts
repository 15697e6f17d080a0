// Agent turns sent from a page with the test bridge: the send and the turn's events until it is done.
import type { Page } from 'playwright-core';

export interface TurnRecord {
  answer: { turn_id: string; user_message: { content: string; created_at: string } | null };
  events: Array<Record<string, unknown>>;
  busyWhileLive: boolean;
}

/** Sends a message and collects the turn's events until its "done". */
export function sendTurn(page: Page, projectId: string, text: string): Promise<TurnRecord> {
  return page.evaluate(
    async ({ projectId, text }) => {
      const { webApi, appEvents, isBusy } = window.__talvoTestBridge;
      const events: Array<Record<string, unknown>> = [];
      let turnId = '';
      let finished!: () => void;
      const done = new Promise<void>((resolve) => (finished = resolve));
      const off = appEvents.on('agent://event', (event) => {
        events.push(event as unknown as Record<string, unknown>);
        if (event.kind === 'done' && event.turn_id === turnId) finished();
      });
      const answer = (await webApi.agentSend!(projectId, text, [])) as TurnRecord['answer'];
      turnId = answer.turn_id;
      const busyWhileLive = isBusy();
      if (events.some((event) => event.kind === 'done' && event.turn_id === turnId)) finished();
      await done;
      off();
      return { answer, events: events.filter((event) => event.turn_id === turnId), busyWhileLive };
    },
    { projectId, text },
  );
}
