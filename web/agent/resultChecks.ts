// Showing the brain what a run made, and checking a job's final result against the plan's goal,
// so the brain judges real outputs rather than its own prompts.
import type { Node } from '../bridge/records';
import { TurnError, within } from './calls';
import { truncate, type PlanStep } from './records';
import { withoutDelivery } from './stepPrepare';
import { sceneLabel, scriptMatch, stepList } from './texts';
import type { AgentTurn } from './turn';

const LOOK_MS = 20_000;
const EXAMINE_MS = 90_000;
const LENGTH_MS = 6_000;
const MAX_IMAGES = 6;
/** Goal checks of a job's final result in one turn. */
export const CHECK_ROUNDS = 3;
const SPEECH_GOAL = /voice|vocal|sing|song|speech|spoken|speak|word|talk|lyric|narrat|said|say|silen|quiet|caption|subtitle/i;

/** A guarded measurement: a stop is thrown on, a time-out or failure yields nothing. */
async function measure<T>(turn: AgentTurn, ms: number, work: (() => Promise<T>) | null): Promise<T | null> {
  if (!work) return null;
  try {
    return await turn.guard(ms, work());
  } catch (failure) {
    if (failure instanceof TurnError && failure.kind === 'stopped') throw failure;
    return null;
  }
}

const nonEmpty = (images: readonly string[] | null) => (images ?? []).filter((image) => image !== '').slice(0, MAX_IMAGES);

/** Describes and previews a single run's result for the next brain call; answers the description text. */
export async function look(turn: AgentTurn, index: number, fresh: readonly Node[], base: number): Promise<string> {
  const first = fresh[0];
  if (!first) return '';
  const { env } = turn;
  const description = (await measure(turn, LOOK_MS, env.describe ? () => env.describe!(first) : null))?.trim() ?? '';
  const said = description ? `It is: ${truncate(description, 120)}.` : '';
  const images = nonEmpty(await measure(turn, LOOK_MS, env.previews ? () => env.previews!(fresh.slice(), { max: 3 }) : null));
  if (images.length === 0) return said;
  const n = index + 1;
  let what: string;
  if (fresh.length === 1) {
    what =
      first.output_kind === 'video'
        ? images.length === 1
          ? 'one frame of the video'
          : `${images.length} frames of the video, from its start to its end`
        : 'the result';
  } else if (images.length === fresh.length) {
    what = images.map((_, k) => `image ${k + 1} is S${n}.${base + k + 1}`).join(', ');
  } else {
    what = 'its outputs, in order';
  }
  const state = turn.plan();
  const step: PlanStep | undefined = state?.plan.steps[index];
  turn.images = images;
  turn.shown = step ? [{ index, stepId: step.id }] : null;
  const scene = step && state && step.scene !== undefined ? sceneLabel(state.plan, step) : '';
  let note = `Previews of step ${n}'s result${scene ? ` (${scene})` : ''}: ${what}. They are attached to this message. Look at them before anything else.`;
  if (step?.prompt) note += ` The step asked for: "${truncate(step.prompt, 240)}".`;
  note += ` If they clearly show something else (the wrong subject, garbled, not what was asked), "fits" is false and the action is redo_step for step ${n} with a better prompt; if they fit, carry on. When you tell the user what you made, describe what you saw, not what you asked for.`;
  turn.imagesNote = note;
  return said;
}

/** Previews of a batch's results, one frame per video, for the next brain call. */
export async function lookAtBatch(turn: AgentTurn, items: readonly { node: Node; index: number }[]): Promise<void> {
  const { env } = turn;
  const state = turn.plan();
  if (items.length === 0 || !env.previews || !state) return;
  const images = nonEmpty(
    await measure(turn, LOOK_MS, () =>
      env.previews!(
        items.map((item) => item.node),
        { max: 1 },
      ),
    ),
  );
  if (images.length === 0) return;
  const indexes = [...new Set(items.map((item) => item.index))];
  const name = (index: number) => {
    const step = state.plan.steps[index];
    const scene = step && step.scene !== undefined ? sceneLabel(state.plan, step) : '';
    return `step ${index + 1} (${step?.title ?? ''}${scene ? `, ${scene}` : ''})`;
  };
  let description: string;
  if (indexes.length === 1) description = `${name(indexes[0]!).replace(/^step (\d+) \(/, "step $1's result (")}`;
  else if (images.length === items.length) {
    description = `the scene steps that just ran, one frame each: ${items.map((item, k) => `image ${k + 1} is ${name(item.index)}`).join(', ')}`;
  } else {
    description = `the scene steps that just ran: the results of ${stepList(indexes.map((index) => index + 1))}, in that order`;
  }
  const asks = indexes.map((index) => `${name(index)} asked for "${truncate(state.plan.steps[index]?.prompt ?? '', 160)}"`).join('; ');
  turn.images = images;
  turn.shown = indexes.map((index) => ({ index, stepId: state.plan.steps[index]?.id ?? '' }));
  turn.imagesNote = `Previews of ${description}. They are attached to this message. Look at them before anything else. ${asks}. If a scene clearly shows something else (the wrong subject, garbled, not what was asked), "fits" is false and the action is redo_step for that scene's keyframe (or its clip, when only the motion is wrong) with a better prompt; if they fit, carry on. When you tell the user what you made, describe what you saw, not what you asked for.`;
}

/** The spoken check of a text-to-speech result: what it says and whether that is the script. */
export async function listen(turn: AgentTurn, step: PlanStep, node: Node): Promise<string> {
  const { env } = turn;
  if (!env.hear) return '';
  const transcript = (await measure(turn, LOOK_MS, () => env.hear!(node)))?.trim() ?? '';
  if (!transcript) return '';
  const script = withoutDelivery(step.prompt);
  const share = scriptMatch(script, transcript);
  if (share === null) return ` It says: "${truncate(transcript, 200)}".`;
  const short = script.split(/\s+/).filter((word) => word !== '').length <= 6;
  const quoted = truncate(transcript, 200);
  if (share >= (short ? 1 : 0.85)) return ` It says: "${quoted}", which matches the script.`;
  return ` It says: "${quoted}", which is not the script ("${truncate(script, 120)}"). Redo this step once with another voice model from its shelf (redo_step with model_id), keeping the script.`;
}

/** The length check of a trim: whether anything was cut. */
export async function measureTrim(turn: AgentTurn, node: Node, inputIds: readonly string[]): Promise<string> {
  const { env } = turn;
  const source = inputIds[0];
  if (!env.seconds || !source) return '';
  const [made, from] = await Promise.all([
    within(LENGTH_MS, () => env.seconds!(node.id)).catch(() => null),
    within(LENGTH_MS, () => env.seconds!(source)).catch(() => null),
  ]);
  if (made === null || made === undefined || from === null || from === undefined) return '';
  if (Math.abs(made - from) < 0.5) {
    return ` Check: it is ${made.toFixed(1)} s long, the same as the ${from.toFixed(1)} s it was cut from, so nothing was cut. Do not tell the user it worked. If the cut is where singing or speech starts or ends, redo the step with a prompt such as "keep everything before the vocals" and the trim finds that point by itself; otherwise ask the user for the times with ask_user (kind text), for example "keep 0:00 to 0:42", and redo the step with those times in its prompt.`;
  }
  return ` It is ${made.toFixed(1)} s long; the file it was cut from is ${from.toFixed(1)} s long.`;
}

/** The request to check a job's final result against the plan's goal lines, with what could be measured. */
export async function checkText(turn: AgentTurn, final: Node, steps: number): Promise<string> {
  const { env } = turn;
  const ref = `S${steps}`;
  const goal = turn.plan()?.plan.goal ?? [];
  const measured: string[] = [];
  const description = (await measure(turn, LOOK_MS, env.describe ? () => env.describe!(final) : null))?.trim() ?? '';
  if (description) measured.push(`${ref} is ${truncate(description, 160)}.`);
  const kind = final.output_kind ?? 'file';
  if ((kind === 'audio' || kind === 'video') && env.examine) {
    const looks = SPEECH_GOAL.test(goal.join(' ')) ? ['sound', 'speech'] : ['sound'];
    measured.push(...((await measure(turn, EXAMINE_MS, () => env.examine!(final, looks))) ?? []));
  }
  if ((kind === 'image' || kind === 'video') && env.previews) {
    const images = nonEmpty(await measure(turn, LOOK_MS, () => env.previews!([final], { max: 4 })));
    if (images.length > 0) {
      turn.images = images;
      turn.shown = null;
      turn.fileNote =
        kind === 'video'
          ? `Attached: ${images.length} frames of the final result ${ref}, from its start to its end. Judge the goal lines about what it shows from them.`
          : `Attached: the final result ${ref}. Judge the goal lines about what it shows from them.`;
    }
  }
  const left = CHECK_ROUNDS - turn.checkRounds;
  const again = left > 0 ? `; the result is checked again after the fix (${left} more check${left === 1 ? '' : 's'} in this job)` : '';
  return [
    `Nothing was sent yet. Before the user hears it is done, check the final result (${ref}) against the plan's goal.`,
    `Goal:\n${goal.map((line, k) => `${k + 1}. ${line}`).join('\n')}`,
    `Measured on ${ref}: ${measured.length > 0 ? measured.join(' ') : 'nothing could be measured; judge from the run results above'}`,
    `Answer with "checks": [{"goal": 1, "met": true, "evidence": "the measurement or what the pictures show"}] for every goal line, together with the action. Every line met: reply, and in "say" tell the user what you made with the evidence in a sentence (for example "The singing starts at 0:41.2, so your clip runs 0:00 to 0:41.0 with no words in it"). A line not met: fix it with redo_step (a better prompt or another model) or revise_plan${again}. If it cannot be fixed: reply and tell the user plainly which part is not met and why. Never call a line met without a measurement or a picture that shows it.`,
  ].join('\n');
}
