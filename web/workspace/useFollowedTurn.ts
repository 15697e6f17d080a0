// The turn the workspace follows: kept by the agent's events through applyAgentEvent, and by the
// workspace's own actions (a turn it starts, binds or stops).
import { useCallback, useEffect, useRef, useState } from 'react';
import { hostLost } from '../bridge/hostLink';
import { useLatest } from '../core/latest';
import { track } from '../feedback/analytics';
import type { AppEvents } from '../core/events';
import type { Message } from '../core/records';
import { notifyUser } from './jobNotices';
import type { RunningTurn } from './runningTurn';
import { applyAgentEvent, NO_TURN, type TurnView } from './turnEvents';
import { speakText } from './voice/speech';

export interface FollowedTurnHooks {
  /** The project open now, read when an event arrives. */
  openProject: () => string | null;
  readAloud: () => boolean;
  onMessage: (message: Message) => void;
  onFinished: (projectId: string) => void;
}

export interface FollowedTurn {
  turn: RunningTurn | null;
  activeStepId: string | null;
  /** The view as of the last change, also between a change and the render that shows it. */
  current: () => TurnView;
  setTurn: (turn: RunningTurn | null) => void;
  setActiveStep: (stepId: string | null) => void;
}

export function useFollowedTurn(events: AppEvents, hooks: FollowedTurnHooks): FollowedTurn {
  const [view, setView] = useState<TurnView>(NO_TURN);
  const viewRef = useRef(view);
  const hooksRef = useLatest(hooks);

  const change = useCallback((next: TurnView) => {
    // A turn or run the program's going cut off still reads as it did (see heldWhileGone).
    if (hostLost()) return;
    viewRef.current = next;
    setView(next);
  }, []);
  const current = useCallback(() => viewRef.current, []);
  const setTurn = useCallback((turn: RunningTurn | null) => change({ ...viewRef.current, turn }), [change]);
  const setActiveStep = useCallback((activeStepId: string | null) => change({ ...viewRef.current, activeStepId }), [change]);

  useEffect(
    () =>
      events.on('agent://event', (event) => {
        const on = hooksRef.current;
        const { view: next, effects } = applyAgentEvent(viewRef.current, event, { openProject: on.openProject(), readAloud: on.readAloud() });
        if (next !== viewRef.current) change(next);
        for (const effect of effects) {
          if (effect.kind === 'message') on.onMessage(effect.message);
          else if (effect.kind === 'notify') notifyUser(effect.title, effect.body, effect.tag);
          else if (effect.kind === 'track') track('turn_finished', { status: effect.status });
          else if (effect.kind === 'speak') speakText(effect.text);
          else on.onFinished(effect.projectId);
        }
      }),
    [events, change, hooksRef],
  );

  return { turn: view.turn, activeStepId: view.activeStepId, current, setTurn, setActiveStep };
}
