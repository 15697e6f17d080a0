import { ChevronDown } from 'lucide-react';
import { useId, useState } from 'react';
import { NodeThumb } from '../../core/marks/NodeThumb';
import { creditsLabel, stepPrice, type JobView, type SceneGroupState } from '../plan';
import { stepCount } from './JobStatus';
import type { PlanPartProps } from './planProps';
import { StatusMark, StepCard } from './StepCard';

export interface SceneGroupProps extends PlanPartProps {
  group: SceneGroupState;
}

/** Open while the scene runs or failed, and always before the plan has a job. */
export function sceneOpenByDefault(status: SceneGroupState['status'], view: JobView): boolean {
  return view === 'none' || status === 'running' || status === 'failed';
}

/** The price of a scene's priced steps before the job, else null. */
export function scenePrice(group: SceneGroupState, view: JobView): number | null {
  if (view !== 'none') return null;
  const prices = group.steps.map((state) => stepPrice(state.step)).filter((price): price is number => price !== null);
  return prices.length === 0 ? null : prices.reduce((sum, price) => sum + price, 0);
}

/** The steps of one scene of a film plan, as one row that opens onto them. */
export function SceneGroup(props: SceneGroupProps) {
  const { group, view, creditsBalance } = props;
  const { number, scene, steps, status } = group;
  const [choice, setChoice] = useState<boolean | null>(null);
  const listId = useId();

  // A scene that starts running or fails opens again, whatever the user chose before.
  const [statusSeen, setStatusSeen] = useState(status);
  if (status !== statusSeen) {
    setStatusSeen(status);
    if (status === 'running' || status === 'failed') setChoice(null);
  }

  const open = choice ?? sceneOpenByDefault(status, view);
  const toggle = () => setChoice(!open);
  const price = scenePrice(group, view);
  const done = steps.filter((state) => state.status === 'done').length;
  const progress = status === 'running' && steps.length > 1 ? `${done} of ${steps.length} steps made` : null;

  return (
    <li className={`scene ${status}${open ? ' open' : ''}`}>
      <div className="scene-row">
        <button type="button" className="scene-toggle" aria-expanded={open} aria-controls={listId} onClick={toggle}>
          <span className="scene-mark" aria-hidden="true">
            <StatusMark status={status} number={number} />
          </span>
          <span className="scene-text">
            <span className="scene-title">
              Scene <span className="scene-no">{number}</span> <span className="scene-name">{scene.title}</span>{' '}
              <span className="scene-len">
                {scene.seconds} s
                <ChevronDown size={13} className={open ? 'chev open' : 'chev'} aria-hidden="true" />
              </span>
            </span>
            {progress !== null ? (
              <span className="scene-sub">{progress}</span>
            ) : (
              scene.narration && <span className="scene-narration">{`“${scene.narration}”`}</span>
            )}
          </span>
        </button>
        <div className="scene-side">
          {price !== null && price > 0 && (
            <span className="scene-price" title={stepCount(steps.length)}>
              {creditsLabel(price, creditsBalance)}
            </span>
          )}
          {group.picture && (
            <button type="button" className="scene-thumb" aria-label={`Show scene ${number}, ${scene.title}`} onClick={toggle}>
              <NodeThumb node={group.picture} size={34} width={60} />
            </button>
          )}
        </div>
      </div>
      {open && (
        <ol className="scene-steps" id={listId} aria-label={`Steps of scene ${number}, ${scene.title}`}>
          {steps.map((state) => (
            <StepCard key={state.step.id} {...props} s={state} />
          ))}
        </ol>
      )}
    </li>
  );
}
