// The registry of live turns: at most one per project, each with its cancel token and the messages
// that arrived while it runs. Every operation is synchronous, so a message is either in the queue
// `finish` hands over or refused by `push`.
import type { Message, Node } from '../bridge/records';
import { newRecordId } from '../bridge/shaping';
import { holdRun, turnKey } from '../core/runsHere';
import { CancelToken } from './calls';
import type { PlanState } from './planState';
import type { TemplateStep } from './templates';
import type { AgentQuestion, AgentSettings, ApprovalRequest, FileRef } from './records';

export const STILL_WORKING = "I'm still working on your last message. Stop it or wait a moment.";

export interface InboxItem {
  text: string;
  nodes: Node[];
  messageId: string;
}

export interface TurnInbox {
  take(): InboxItem[];
}

export type TurnStart =
  | { kind: 'user'; text: string }
  | { kind: 'approved'; approval: ApprovalRequest }
  | { kind: 'job'; resumed: boolean }
  | { kind: 'answer'; ask: AgentQuestion; text: string; picked: { label: string; value: string; node_id?: string } | null }
  | { kind: 'template'; text: string; summary: string; steps: TemplateStep[] };

export interface TurnContext {
  projectId: string;
  turnId: string;
  start: TurnStart;
  refs: FileRef[];
  attached: number;
  history: Message[];
  plan: PlanState | null;
  settings: AgentSettings;
  providers: string[];
  inbox: TurnInbox;
  localTools: boolean;
}

export interface LiveTurn {
  projectId: string;
  cancel: CancelToken;
  queue: InboxItem[];
  turn: TurnContext | null;
  /** Lets the other live pages know the turn has ended. */
  release: () => void;
}

export class LiveTurns {
  readonly live = new Map<string, LiveTurn>();

  begin(projectId: string): { turnId: string; cancel: CancelToken } {
    if (this.running(projectId) !== null) throw new Error(STILL_WORKING);
    const turnId = newRecordId();
    const cancel = new CancelToken();
    // Other tabs of the program read the project's job as running while this turn lives.
    this.live.set(turnId, { projectId, cancel, queue: [], turn: null, release: holdRun(turnKey(projectId), 'turn') });
    return { turnId, cancel };
  }

  finish(turnId: string): InboxItem[] {
    const turn = this.live.get(turnId);
    if (!turn) return [];
    this.live.delete(turnId);
    turn.release();
    return turn.queue.splice(0);
  }

  stop(turnId: string): void {
    this.live.get(turnId)?.cancel.cancel();
  }

  busy(): boolean {
    return this.live.size > 0;
  }

  running(projectId: string): string | null {
    for (const [id, turn] of this.live) if (turn.projectId === projectId) return id;
    return null;
  }

  attach(turnId: string, context: TurnContext): void {
    const turn = this.live.get(turnId);
    if (turn) turn.turn = context;
  }

  turnOf(turnId: string): TurnContext | null {
    return this.live.get(turnId)?.turn ?? null;
  }

  push(turnId: string, item: InboxItem): boolean {
    const turn = this.live.get(turnId);
    if (!turn) return false;
    turn.queue.push(item);
    return true;
  }

  inbox(turnId: string): TurnInbox {
    return { take: () => this.live.get(turnId)?.queue.splice(0) ?? [] };
  }
}
