// The prompt of one round: the turn's situation described afresh, since the brain keeps nothing
// between rounds.
import type { Message } from '../bridge/records';
import type { TurnContext } from './liveTurns';
import { currentOutput, nextStepIndex, outdatedSteps, stepVersions, type PlanState } from './planState';
import { askOptions, truncate } from './records';
import { systemText } from './systemPrompt';
import { durationText } from '../catalogue/prices';
import { historyLines, kindPhrase, priceLine, sceneLabel } from './texts';
import type { TurnSpending } from './turnSpending';
import { chosenCard } from './planState';

export const HISTORY_MESSAGE_LIMIT = 700;
export const TEXT_LIMIT = 12000;
export const HISTORY_BYTES = 6000;
export const HISTORY_LINES = 16;
export const PAD_LINE_LIMIT = 2500;
const MODELS_PER_STEP = 3;
const VERSIONS_SHOWN = 6;

export const ANSWER_ONE_OBJECT = 'Answer with one JSON object.';
const ANSWER_WITH_SAW =
  'Answer with one JSON object that starts with what you saw and whether it is what the step asked for: {"saw": "what the attached previews actually show", "fits": true, "say": "...", "action": {...}}';

/** What the prompt reads of a turn. */
export interface PromptTurn {
  readonly turn: TurnContext;
  readonly pad: readonly string[];
  readonly spending: TurnSpending;
  readonly facts: ReadonlyMap<string, string>;
  readonly added: ReadonlySet<string>;
  readonly fileNote: string;
  readonly imagesNote: string;
  readonly images: readonly string[];
  readonly unfit: { step: number; saw: string } | null;
  plan(): PlanState | null;
}

/** [system text, prompt] for this round. */
export function fullPrompt(turn: PromptTurn): [string, string] {
  const sections: string[] = [];
  const ctx = turn.turn;
  const state = turn.plan();
  sections.push(`Connected providers: ${ctx.providers.length > 0 ? ctx.providers.join(', ') : 'none yet (models can be planned, but running needs a key)'}`);
  sections.push(runsText(turn, state));
  const credits = creditsText(turn.spending, state);
  if (credits !== null) sections.push(credits);
  sections.push(refsText(turn));
  const plan = planText(turn);
  if (plan !== null) sections.push(plan);
  const brief = earlierBrief(ctx.history);
  if (brief !== null) {
    sections.push(
      `The user's brief from earlier in this conversation (it still applies unless they changed it since):\n${truncate(brief.content, TEXT_LIMIT)}`,
    );
  }
  const lines = historyLines(ctx.history, HISTORY_LINES, HISTORY_MESSAGE_LIMIT, HISTORY_BYTES);
  if (lines.length > 0) sections.push(`Conversation so far:\n${lines.join('\n')}`);
  sections.push(requestText(turn, TEXT_LIMIT));
  if (turn.pad.length > 0) sections.push(`Your work so far this turn:\n${turn.pad.map((line) => truncate(line, PAD_LINE_LIMIT)).join('\n')}`);
  sections.push(closing(turn));
  return [systemText(), sections.join('\n\n')];
}

function closing(turn: PromptTurn): string {
  if (turn.imagesNote) return `${turn.imagesNote}\n${ANSWER_WITH_SAW}`;
  if (turn.fileNote) return `${turn.fileNote}\n${ANSWER_ONE_OBJECT}`;
  return ANSWER_ONE_OBJECT;
}

function runsText(turn: PromptTurn, state: PlanState | null): string {
  if (state?.job) {
    return `Runs: the latest plan was accepted as a job, so run_step and redo_step on its steps run at once while the total stays within the ${turn.spending.money(state.job.budget_usd)} the user approved; past that the user is asked.`;
  }
  const settings = turn.turn.settings;
  if (settings.auto_run) {
    return `Auto-run: on. You may run steps without asking while this request stays within ${turn.spending.money(settings.budget_usd)} (spent so far ${turn.spending.money(turn.spending.spent)}). Models without a listed price still need approval.`;
  }
  return 'Auto-run: off. A plan runs when the user presses its Run plan button; run_step on its own asks the user to approve that run, so call it only when the user wants to run something now.';
}

/** The newest earlier user message too long for the conversation lines. */
function earlierBrief(history: readonly Message[]): Message | null {
  for (let i = history.length - 1; i >= 0; i--) {
    const message = history[i]!;
    if (message.role === 'user' && Array.from(message.content).length > HISTORY_MESSAGE_LIMIT) return message;
  }
  return null;
}

export function requestText(turn: PromptTurn, limit: number): string {
  const start = turn.turn.start;
  switch (start.kind) {
    case 'user':
      return `User's new message: ${truncate(start.text, limit)}`;
    case 'approved':
      return `The user approved running step ${start.approval.step_index + 1} (${start.approval.step_title}) with ${start.approval.card.display_name}. The result is in your work below: tell the user what you made, or continue with the next step.`;
    case 'job':
      return start.resumed
        ? 'The user asked you to carry on with the job. Its state is above and your work so far is below: continue from the next step until every step is finished.'
        : 'The user accepted the plan, so it runs as a job now. Your work so far is below: check each result and carry on until every step is finished.';
    case 'answer': {
      const options = askOptions(start.ask);
      const listed = options.length > 0 ? ` (options: ${options.map((option) => option.label).join(' | ')})` : '';
      return `You asked the user: ${truncate(start.ask.question, 400)}${listed}\nThe user answered: ${truncate(start.text, limit)}\nCarry on from this answer. Do not ask the same thing again.`;
    }
    case 'template':
      return `The user filled in a template (${truncate(start.text, limit)}); its plan is above. Carry on from it.`;
  }
}

export function refsText(turn: PromptTurn): string {
  const ctx = turn.turn;
  if (ctx.refs.length === 0) return 'Files: none';
  const lines = ctx.refs.map((ref, i) => {
    const attached = i < ctx.attached || turn.added.has(ref.node_id);
    const facts = turn.facts.get(ref.node_id);
    return `- ${ref.reference} = ${ref.kind} "${truncate(ref.title, 60)}"${attached ? ' (attached)' : ' (earlier result)'}${facts ? ` · ${facts}` : ''}`;
  });
  return `Files:\n${lines.join('\n')}`;
}

export function planText(turn: PromptTurn): string | null {
  const state = turn.plan();
  if (!state) return null;
  const plan = state.plan;
  const scenes = Array.isArray(plan.scenes) ? plan.scenes : [];
  let head = `Latest plan: "${truncate(plan.summary ?? '', 120)}"`;
  if (scenes.length > 0) {
    const seconds = scenes.reduce((sum, scene) => sum + (Number(scene.seconds) || 0), 0);
    head += ` · ${scenes.length} ${scenes.length === 1 ? 'scene' : 'scenes'} · ${durationText(seconds)}`;
  }
  const lines = [head];
  const goal = Array.isArray(plan.goal) ? plan.goal : [];
  if (goal.length > 0) lines.push(`Goal (what the finished result must be): ${goal.map((line, i) => `${i + 1}. ${line}`).join(' ')}`);
  const outdated = outdatedSteps(state);
  const files = Array.isArray(plan.inputs) ? plan.inputs : [];
  let lastScene: number | undefined;
  plan.steps.forEach((step, index) => {
    const scene = step.scene !== undefined ? scenes[step.scene - 1] : undefined;
    if (scene && step.scene !== lastScene) {
      let line = `Scene ${step.scene} · ${truncate(scene.title, 60)} · ${durationText(Number(scene.seconds) || 0)}`;
      if (scene.narration) line += ` · narration: "${truncate(scene.narration, 120)}"`;
      if (scene.notes) line += ` · notes: ${truncate(scene.notes, 80)}`;
      lines.push(line);
    }
    lastScene = scene ? step.scene : undefined;
    const inputs = (step.inputs ?? []).map((input) => {
      const file = /^A(\d+)$/.exec(input);
      if (file) {
        const ref = files[Number(file[1]) - 1];
        return ref ? `"${truncate(ref.title, 40)}"` : input;
      }
      const made = /^S(\d+)$/.exec(input);
      return made ? `step ${made[1]}` : input;
    });
    const versions = stepVersions(state, step.id);
    const current = currentOutput(state, step.id);
    const stateText = outdated.has(step.id)
      ? 'OUT OF DATE (made from an older version of its inputs; run it again)'
      : current
        ? `done (${kindPhrase(1, current.output_kind ?? 'file')})`
        : versions.length > 0
          ? 'not run (its earlier versions are set aside)'
          : 'not run yet';
    const chosen = chosenCard(step);
    const cards = chosen ? [chosen, ...step.candidates.filter((card) => card !== chosen)] : [...step.candidates];
    const models = cards.slice(0, MODELS_PER_STEP).map((card) => `${card.model_id} ${priceLine(card, turn.spending.onCredits)}`);
    let line = `${index + 1}. ${step.title} · ${step.capability} · uses ${inputs.length > 0 ? inputs.join(', ') : 'nothing'} · ${stateText} · models: ${models.length > 0 ? models.join(', ') : 'none found'}`;
    if (versions.length > 1) {
      const from = Math.max(0, versions.length - VERSIONS_SHOWN);
      const listed = versions
        .slice(from)
        .map((node, i) => `S${index + 1}.${from + i + 1}${current?.id === node.id ? ' (current)' : ''}`)
        .join(', ');
      line += ` · versions: ${from > 0 ? '… ' : ''}${listed}`;
    }
    lines.push(scene ? `  ${line}` : line);
  });
  lines.push(jobText(turn, state, outdated));
  return lines.join('\n');
}

export function jobText(turn: PromptTurn, state: PlanState, outdated: ReadonlySet<string>): string {
  const job = state.job;
  if (!job) return 'Job: not started. The user starts it with the Run plan button on the plan.';
  const spending = `spent ${turn.spending.money(job.spent_usd)} of the ${turn.spending.money(job.budget_usd)} the user approved`;
  const nextIndex = nextStepIndex(state);
  const next = nextIndex >= 0 ? state.plan.steps[nextIndex]! : null;
  const describe = () => {
    if (!next) return '';
    const scene = sceneLabel(state.plan, next);
    return `step ${nextIndex + 1} (${truncate(next.title, 40)}${scene ? `, ${scene}` : ''})${outdated.has(next.id) ? ', which is out of date' : ''}`;
  };
  switch (job.status) {
    case 'running':
      if (next) {
        const batch = next.scene !== undefined && sceneLabel(state.plan, next) !== '' ? '; it runs as a batch with every other scene step that is ready' : '';
        return `Job: running · ${spending}. Next: run_step ${nextIndex + 1}, ${describe()}${batch}.`;
      }
      if (turn.unfit && turn.images.length === 0) {
        const saw = turn.unfit.saw ? ` (it shows: "${truncate(turn.unfit.saw, 160)}")` : '';
        return `Job: running · ${spending}. Every step has a result, but step ${turn.unfit.step}'s is not what was asked${saw}. Reply now and tell the user so plainly; do not describe it as what they asked for.`;
      }
      if (turn.images.length > 0)
        return `Job: running · ${spending}. Every step has a result: check the previews below, then reply and tell the user what you made.`;
      return `Job: running · ${spending}. Every step is finished: reply now and tell the user what you made.`;
    case 'waiting':
      return `Job: waiting for the user's answer · ${spending}.`;
    case 'stopped':
      return `Job: stopped by the user · ${spending}.${next ? ` It would continue with ${describe()}.` : ''}`;
    case 'paused':
      return `Job: paused · ${spending}.${next ? ` It would continue with ${describe()}.` : ''}`;
    default:
      return next
        ? `Job: finished earlier · ${spending}. Since then ${describe()} needs a run to bring the result up to date.`
        : `Job: finished · ${spending}.`;
  }
}

/** The Talvo credits line: the balance, today's limit, and whether they cover the plan's runs still to do. */
function creditsText(spending: TurnSpending, state: PlanState | null): string | null {
  const credits = spending.credits;
  if (!credits) return null;
  const spendable = spending.spendable()!;
  let text = `Talvo credits: ${credits.balance} left (a credit is $0.01${credits.run_max > 0 ? `; one run may use at most ${credits.run_max}` : ''}).`;
  if (spendable.daily) {
    text += ` Today's spending limit leaves ${spendable.credits} of them usable until it frees up over the next 24 hours; this is the person's own daily limit, not the model's.`;
  }
  if (state) {
    const { total, first } = spending.planCredits(state);
    if (total > 0) {
      if (total <= spendable.credits) {
        text += ` The plan's runs still to do cost about ${total} credits, which ${spendable.daily ? "today's limit" : 'the balance'} covers.`;
      } else {
        text += ` The plan's runs still to do cost about ${total} credits, more than ${spendable.daily ? `the ${spendable.credits} usable today` : `the ${credits.balance} left`}: it runs out at step ${first}.`;
      }
    }
  }
  return text;
}
