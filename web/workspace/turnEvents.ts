// What one agent event does to the workspace: the turn it follows and the step that runs now,
// plus the effects the caller carries out (chat updates, notices, reading aloud). Pure, so the
// whole table of events can be checked without a page.
import type { AgentEvent, Message } from '../core/records';
import { notificationText, type NoticeKind } from './jobNotices';
import type { RunningTurn } from './runningTurn';

/** The turn the workspace follows and the plan step running right now, if any. */
export interface TurnView {
  turn: RunningTurn | null;
  activeStepId: string | null;
}

export type TurnEffect =
  /** The message is new or changed in the open project. */
  | { kind: 'message'; message: Message }
  | { kind: 'notify'; title: string; body: string; tag: NoticeKind }
  | { kind: 'track'; status: string }
  | { kind: 'speak'; text: string }
  /** The turn ended: the project list and the brain's allowance may have changed. */
  | { kind: 'finished'; projectId: string };

export interface TurnEventContext {
  /** The project open now; messages of other projects are not shown. */
  openProject: string | null;
  readAloud: boolean;
}

export const NO_TURN: TurnView = { turn: null, activeStepId: null };

export function applyAgentEvent(view: TurnView, event: AgentEvent, context: TurnEventContext): { view: TurnView; effects: TurnEffect[] } {
  const detail = event as AgentEvent & Record<string, unknown>;
  const label = typeof detail.label === 'string' ? detail.label : null;
  const previous = view.turn;
  if (event.kind === 'thinking' || event.kind === 'tool') {
    const turn: RunningTurn = {
      projectId: event.project_id,
      turnId: event.turn_id,
      label: label ?? previous?.label ?? 'Thinking',
      steps: previous && (previous.turnId === event.turn_id || previous.turnId === null) ? previous.steps : [],
      stopping: previous?.stopping ?? false,
      planId: previous?.planId ?? null,
    };
    const startsStep = event.kind === 'tool' && detail.tool === 'run_step' && typeof detail.step_id === 'string';
    return { view: { turn, activeStepId: startsStep ? (detail.step_id as string) : view.activeStepId }, effects: [] };
  }
  if (event.kind === 'tool_result') {
    const step = {
      tool: String(detail.tool ?? ''),
      label: label ?? '',
      summary: typeof detail.summary === 'string' ? detail.summary : '',
      ok: detail.ok !== false,
    };
    const turn = previous ? { ...previous, steps: [...previous.steps, step] } : previous;
    if (detail.tool !== 'run_step') return { view: { ...view, turn }, effects: [] };
    const effects: TurnEffect[] = detail.ok !== false && label ? [{ kind: 'notify', title: 'Step finished', body: label, tag: 'step' }] : [];
    return { view: { turn, activeStepId: null }, effects };
  }
  if (event.kind === 'done') {
    const status = typeof detail.status === 'string' ? detail.status : null;
    const finalMessage = detail.message as Message | undefined;
    const notice = status ? notificationText(status, finalMessage?.role === 'assistant' ? finalMessage.content : null) : null;
    const effects: TurnEffect[] = [];
    if (status) effects.push({ kind: 'track', status });
    if (notice) effects.push({ kind: 'notify', title: notice.title, body: notice.body, tag: 'job' });
    effects.push({ kind: 'finished', projectId: event.project_id });
    return { view: NO_TURN, effects };
  }
  const message = detail.message as Message | undefined;
  if (!message || event.project_id !== context.openProject) return { view, effects: [] };
  const effects: TurnEffect[] = [{ kind: 'message', message }];
  const next = event.kind === 'job' && previous && previous.turnId === event.turn_id ? { ...view, turn: { ...previous, planId: message.id } } : view;
  const speaks = (event.kind === 'message' || event.kind === 'ask') && message.role === 'assistant' && message.content.trim() !== '';
  if (speaks && context.readAloud) effects.push({ kind: 'speak', text: message.content });
  return { view: next, effects };
}
