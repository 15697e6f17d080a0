// The one agent service of a page: it checks each request against the project's stored messages,
// turns it into a turn context and start, and runs the turn. At most one turn runs per project;
// messages sent meanwhile go into that turn's inbox.
import type { Message, Node } from '../bridge/records';
import { newRecordId } from '../bridge/shaping';
import type { BrainState } from './brain';
import { CancelToken } from './calls';
import type { AgentEnv } from './env';
import { LiveTurns, type InboxItem, type TurnContext, type TurnStart } from './liveTurns';
import {
  budgetAfterApproval,
  newJob,
  nextStepIndex,
  planMessage,
  planStepIds,
  readPlanState,
  restoreMatchingVersions,
  sameModelId,
  syncOutputs,
  type PlanState,
} from './planState';
import {
  cleanAgentSettings,
  messageTime,
  patchMeta,
  readAgentSettings,
  readMeta,
  readPlan,
  type AgentQuestion,
  type AgentSettings,
  type FileRef,
} from './records';
import {
  listTemplates,
  OWN_TEMPLATES_KEY,
  OWN_TEMPLATES_LIMIT,
  readOwnTemplates,
  templateFromPlan,
  templatePlan,
  TOO_MANY_TEMPLATES,
  type Template,
} from './templates';
import { matchOption } from './texts';
import { AgentTurn } from './turn';
import { runTurn } from './turnRun';
import { STOPPED_TEXT } from './turnTexts';
import type { TurnTools } from './turnTools';

export const PROVIDERS_WAIT_MS = 10_000;
export const START_WAIT_MS = 20_000;
const MOST_REFS = 8;
/** Earlier results are read newest first, this many at a time, until the refs are complete. */
const OUTPUT_PAGE = 16;
export const LATE_START = "Talvo couldn't start this in time. Try again in a moment.";

export interface TurnAnswer {
  turn_id: string;
  user_message: Message | null;
}

/** The value of the work, or null when it failed or took longer than ms. */
function settleWithin<T>(ms: number, work: Promise<T>): Promise<T | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
    );
  });
}

/** Runs the start of a turn within 20 s; past that the token is cancelled and the start fails. */
function startWithin<T>(cancel: CancelToken, work: () => Promise<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      cancel.cancel();
      reject(new Error(LATE_START));
    }, START_WAIT_MS);
    work().then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (failure: unknown) => {
        clearTimeout(timer);
        reject(failure);
      },
    );
  });
}

/** Fails with "Stopped." once the start's token was cancelled, so a late start writes nothing more. */
function checkToken(cancel: CancelToken): void {
  if (cancel.isCancelled()) throw new Error(STOPPED_TEXT);
}

export class AgentService {
  readonly turns = new LiveTurns();

  constructor(
    private readonly env: AgentEnv,
    private readonly tools: TurnTools,
  ) {}

  busy(): boolean {
    return this.turns.busy();
  }

  stop(turnId: string): void {
    this.turns.stop(turnId);
  }

  async send(projectId: string, text: string, nodeIds: readonly string[] = []): Promise<TurnAnswer> {
    const trimmed = text.trim();
    if (trimmed === '') throw new Error('Type a message first.');
    // The message's time is taken now, so two messages sent at once keep the order they were sent in.
    const message = this.userMessage(projectId, trimmed);
    const running = this.turns.running(projectId);
    if (running === null) return this.startUserTurn(projectId, trimmed, nodeIds, null, message);
    await this.env.save(message);
    const nodes = await this.readNodes(nodeIds);
    if (this.turns.push(running, { text: trimmed, nodes, messageId: message.id })) return { turn_id: running, user_message: message };
    return this.startUserTurn(
      projectId,
      trimmed,
      nodes.map((node) => node.id),
      [message.id],
    );
  }

  private userMessage(projectId: string, content: string): Message {
    return { id: newRecordId(), project_id: projectId, role: 'user', content, plan_json: null, created_at: messageTime(), meta_json: null };
  }

  /** The nodes of the ids, each once, missing ones skipped; a store failure passes through. */
  private async readNodes(ids: readonly string[]): Promise<Node[]> {
    const nodes: Node[] = [];
    for (const id of [...new Set(ids)]) {
      const node = await this.env.getNode(id);
      if (node) nodes.push(node);
    }
    return nodes;
  }

  private async startUserTurn(
    projectId: string,
    text: string,
    nodeIds: readonly string[],
    queuedIds: string[] | null,
    fresh: Message = this.userMessage(projectId, text),
  ): Promise<TurnAnswer> {
    const { turnId, cancel } = this.turns.begin(projectId);
    try {
      const messages = await this.env.listMessages(projectId);
      let history = messages;
      let userMessage: Message | null = null;
      if (queuedIds) {
        const queued = new Set(queuedIds);
        history = messages.filter((message) => !queued.has(message.id));
        userMessage = messages.find((message) => message.id === queuedIds[queuedIds.length - 1]) ?? null;
      }
      for (let i = history.length - 1; i >= 0; i--) {
        const ask = readMeta(history[i]!).ask;
        if (ask && ask.status === 'pending') {
          return await this.answerQuestion(
            projectId,
            turnId,
            cancel,
            history,
            history[i]!,
            text,
            nodeIds,
            queuedIds ? userMessage : null,
            true,
            queuedIds !== null,
            fresh,
          );
        }
      }
      const context = await this.context(projectId, turnId, { kind: 'user', text }, nodeIds, null, history);
      if (!queuedIds) {
        userMessage = fresh;
        await this.env.save(userMessage);
      }
      await this.fillProviders(context);
      this.launch(context, cancel);
      return { turn_id: turnId, user_message: userMessage };
    } catch (failure) {
      this.turns.finish(turnId);
      throw failure;
    }
  }

  private async answerQuestion(
    projectId: string,
    turnId: string,
    cancel: CancelToken,
    history: Message[],
    message: Message,
    text: string,
    nodeIds: readonly string[],
    saved: Message | null,
    fromMessage: boolean,
    alreadySaved = false,
    fresh: Message | null = null,
  ): Promise<TurnAnswer> {
    const ask = readMeta(message).ask;
    if (!ask) throw new Error('There is nothing to answer here.');
    const nodes = await this.readNodes(nodeIds);
    const picked = ask.kind === 'choice' ? matchOption(ask, text) : null;
    const trimmed = text.trim();
    const answer = picked?.label ?? (trimmed || (nodes.length > 0 ? `Added ${nodes.map((node) => node.title).join(', ')}` : ''));
    if (answer === '') throw new Error(ask.kind === 'files' ? 'Add a file to answer.' : 'Type an answer first.');
    const answered: AgentQuestion = { ...ask, status: 'answered', answer };
    const updated = patchMeta(message, { ask: answered });
    await this.env.updateMessage(updated);
    this.emit({ project_id: projectId, turn_id: turnId, kind: 'ask', message: updated });
    const turnHistory = history.map((item) => (item.id === message.id ? updated : item));
    const turnText = fromMessage && trimmed !== '' ? trimmed : answer;
    const planMessageId = readMeta(message).plan_message_id;
    const context = await this.context(projectId, turnId, { kind: 'answer', ask: answered, text: turnText, picked }, nodeIds, planMessageId, turnHistory);
    let userMessage = saved;
    if (!userMessage && !alreadySaved) {
      userMessage = fresh ? { ...fresh, content: turnText } : this.userMessage(projectId, turnText);
      await this.env.save(userMessage);
    }
    await this.fillProviders(context);
    this.launch(context, cancel);
    return { turn_id: turnId, user_message: userMessage };
  }

  private emit(event: Parameters<AgentEnv['emit']>[0]): void {
    try {
      this.env.emit(event);
    } catch {
      // Progress only.
    }
  }

  /** Runs the turn once the caller has its answer; unread queued messages then become one new turn. */
  private launch(context: TurnContext, cancel: CancelToken): void {
    this.turns.attach(context.turnId, context);
    setTimeout(() => {
      void (async () => {
        try {
          const brain: BrainState = await this.env.brain();
          await runTurn(new AgentTurn(this.env, context, cancel, brain, this.tools));
        } catch {
          this.emit({ project_id: context.projectId, turn_id: context.turnId, kind: 'done', status: 'failed' });
        }
        const left = this.turns.finish(context.turnId);
        if (left.length > 0) await this.startQueued(context.projectId, left).catch(() => undefined);
      })();
    }, 0);
  }

  private startQueued(projectId: string, items: InboxItem[]): Promise<TurnAnswer> {
    const nodeIds = [...new Set(items.flatMap((item) => item.nodes.map((node) => node.id)))];
    return this.startUserTurn(
      projectId,
      items.map((item) => item.text).join('\n'),
      nodeIds,
      items.map((item) => item.messageId),
    );
  }

  async approve(projectId: string, messageId: string, approved: boolean): Promise<TurnAnswer | null> {
    const message = await this.projectMessage(projectId, messageId);
    if (!message) throw new Error('That request no longer exists.');
    const approval = readMeta(message).approval;
    if (!approval) throw new Error('There is nothing to approve here.');
    if (approval.status !== 'pending') throw new Error('This run was already answered.');
    const live = approved ? this.turns.begin(projectId) : null;
    let updated = patchMeta(message, { approval: { ...approval, status: approved ? 'approved' : 'declined' } });
    try {
      await this.env.updateMessage(updated);
    } catch (failure) {
      if (live) this.turns.finish(live.turnId);
      throw failure;
    }
    if (!live) return null;
    try {
      const start: TurnStart = { kind: 'approved', approval: { ...approval, status: 'approved' } };
      const context = await this.context(projectId, live.turnId, start, [], approval.plan_message_id, null);
      const state = context.plan;
      if (state?.job && state.messageId === approval.plan_message_id && state.plan.steps.some((step) => step.id === approval.step_id)) {
        state.job.budget_usd = budgetAfterApproval(state.job, approval.estimate_usd);
        state.job.status = 'running';
        await this.persist(projectId, state, '');
      }
      await this.fillProviders(context);
      this.launch(context, live.cancel);
      return { turn_id: live.turnId, user_message: null };
    } catch (failure) {
      this.turns.finish(live.turnId);
      // The run never started: the card goes back to pending so it can be approved again.
      updated = patchMeta(message, { approval });
      await this.env.updateMessage(updated).catch(() => undefined);
      throw failure;
    }
  }

  async runPlan(projectId: string, messageId: string): Promise<TurnAnswer> {
    const { turnId, cancel } = this.turns.begin(projectId);
    try {
      const context = await startWithin(cancel, async () => {
        const messages = await this.env.listMessages(projectId);
        const message = messages.find((item) => item.id === messageId);
        if (!message || !readPlan(message)) throw new Error('That plan no longer exists.');
        const context = await this.context(projectId, turnId, { kind: 'job', resumed: false }, [], messageId, messages);
        const state = context.plan;
        if (!state || state.plan.steps.length === 0) throw new Error('That plan has no steps to run.');
        if (!state.job) state.job = newJob(state.plan);
        else if (state.job.status === 'done' && nextStepIndex(state) < 0) throw new Error('This plan has already finished.');
        else {
          context.start = { kind: 'job', resumed: true };
          state.job.status = 'running';
        }
        checkToken(cancel);
        await this.persist(projectId, state, '');
        await this.fillProviders(context);
        checkToken(cancel);
        return context;
      });
      this.launch(context, cancel);
      return { turn_id: turnId, user_message: null };
    } catch (failure) {
      cancel.cancel();
      this.turns.finish(turnId);
      throw failure;
    }
  }

  async answer(projectId: string, messageId: string, text: string, nodeIds: readonly string[] = []): Promise<TurnAnswer> {
    const { turnId, cancel } = this.turns.begin(projectId);
    try {
      const messages = await this.env.listMessages(projectId);
      const message = messages.find((item) => item.id === messageId);
      if (!message) throw new Error('That question no longer exists.');
      const ask = readMeta(message).ask;
      if (!ask) throw new Error('There is nothing to answer here.');
      if (ask.status !== 'pending') throw new Error('This question was already answered.');
      return await this.answerQuestion(projectId, turnId, cancel, messages, message, text, nodeIds, null, false);
    } catch (failure) {
      this.turns.finish(turnId);
      throw failure;
    }
  }

  async templates(): Promise<Template[]> {
    const stored = await this.env.getSetting(OWN_TEMPLATES_KEY).catch(() => null);
    return listTemplates(readOwnTemplates(stored));
  }

  /** The own templates for a change: a failed read fails here, so a write never replaces what could not be read. */
  private async ownForChange(): Promise<Template[]> {
    return readOwnTemplates(await this.env.getSetting(OWN_TEMPLATES_KEY));
  }

  async useTemplate(projectId: string, templateId: string, values: Record<string, unknown>, nodeIds: readonly string[] = []): Promise<TurnAnswer> {
    const template = (await this.templates()).find((item) => item.id === templateId);
    if (!template) throw new Error('That template no longer exists.');
    const { turnId, cancel } = this.turns.begin(projectId);
    try {
      const [context, userMessage] = await startWithin(cancel, async () => {
        const refs = await this.refs(projectId, nodeIds);
        const filled = templatePlan(template, values ?? {}, refs.refs.slice(0, nodeIds.length));
        const start: TurnStart = { kind: 'template', text: filled.userText, summary: filled.summary, steps: filled.steps };
        const context = await this.context(projectId, turnId, start, nodeIds, null, null, refs);
        checkToken(cancel);
        const message = this.userMessage(projectId, filled.userText);
        await this.env.save(message);
        await this.fillProviders(context);
        checkToken(cancel);
        return [context, message] as const;
      });
      this.launch(context, cancel);
      return { turn_id: turnId, user_message: userMessage };
    } catch (failure) {
      cancel.cancel();
      this.turns.finish(turnId);
      throw failure;
    }
  }

  async saveTemplate(projectId: string, messageId: string, name: string): Promise<Template> {
    const message = await this.projectMessage(projectId, messageId);
    const plan = message ? readPlan(message) : null;
    if (!plan || plan.steps.length === 0) throw new Error('There is no plan here to save.');
    const own = await this.ownForChange();
    if (own.length >= OWN_TEMPLATES_LIMIT) throw new Error(TOO_MANY_TEMPLATES);
    const template = templateFromPlan(plan, typeof name === 'string' ? name : '', newRecordId(), messageTime());
    await this.env.setSetting(OWN_TEMPLATES_KEY, JSON.stringify([...own, template]));
    return template;
  }

  async deleteTemplate(templateId: string): Promise<void> {
    const own = await this.ownForChange();
    const kept = own.filter((template) => template.id !== templateId);
    if (kept.length === own.length) return;
    await this.env.setSetting(OWN_TEMPLATES_KEY, JSON.stringify(kept));
  }

  async selectOutput(projectId: string, messageId: string, stepId: string, nodeId: string | null): Promise<void> {
    const [state, turnId] = await this.planFor(projectId, messageId);
    if (!state.plan.steps.some((step) => step.id === stepId)) throw new Error('That step is no longer part of the plan.');
    if (nodeId !== null && !(state.versions[stepId] ?? []).some((node) => node.id === nodeId)) throw new Error('That version no longer exists.');
    state.current[stepId] = nodeId ?? '';
    restoreMatchingVersions(state);
    syncOutputs(state);
    await this.persist(projectId, state, turnId);
  }

  async setStepModel(projectId: string, messageId: string, stepId: string, modelId: string): Promise<void> {
    const [state, turnId] = await this.planFor(projectId, messageId);
    const step = state.plan.steps.find((item) => item.id === stepId);
    if (!step) throw new Error('That step is no longer part of the plan.');
    const card = (step.candidates ?? []).find((candidate) => sameModelId(candidate.model_id, String(modelId ?? '').trim()));
    if (!card) throw new Error("That model is not one of this step's choices.");
    step.selected = card.model_id;
    await this.persist(projectId, state, turnId);
  }

  /** The plan state a choice changes: the running turn's own when it works on this plan, else the stored one. */
  private async planFor(projectId: string, messageId: string): Promise<[PlanState, string]> {
    const running = this.turns.running(projectId);
    const live = running ? this.turns.turnOf(running)?.plan : null;
    if (running && live && live.messageId === messageId) {
      const nodes = await this.env.listStepNodes(projectId, planStepIds(live.plan));
      for (const node of nodes) {
        if (node.status !== 'done') continue;
        const stepId = readStepId(node);
        if (!stepId || !live.plan.steps.some((step) => step.id === stepId)) continue;
        const versions = (live.versions[stepId] ??= []);
        if (!versions.some((version) => version.id === node.id)) versions.push(node);
      }
      return [live, running];
    }
    const message = await this.projectMessage(projectId, messageId);
    const plan = message ? readPlan(message) : null;
    if (!message || !plan) throw new Error('That plan no longer exists.');
    return [await readPlanState(this.env, projectId, message, plan), ''];
  }

  /** A message of the project by id, or null when it is gone or belongs to another project. */
  private async projectMessage(projectId: string, messageId: string): Promise<Message | null> {
    const message = await this.env.getMessage(messageId);
    return message?.project_id === projectId ? message : null;
  }

  private async persist(projectId: string, state: PlanState, turnId: string): Promise<void> {
    const message = planMessage(state);
    if (!message) return;
    await this.env.updateMessage(message);
    this.emit({ project_id: projectId, turn_id: turnId, kind: 'job', message });
  }

  async settings(projectId: string): Promise<AgentSettings> {
    return readAgentSettings(await this.env.getSetting(`agent:${projectId}`).catch(() => null));
  }

  async setSettings(projectId: string, settings: { auto_run?: unknown; budget_usd?: unknown }): Promise<AgentSettings> {
    const clean = cleanAgentSettings(settings ?? {});
    await this.env.setSetting(`agent:${projectId}`, JSON.stringify(clean));
    return clean;
  }

  brainStatus(): Promise<BrainState> {
    return this.env.brain();
  }

  private async fillProviders(context: TurnContext): Promise<void> {
    const names = await settleWithin(PROVIDERS_WAIT_MS, this.env.providers());
    context.providers = Array.isArray(names) ? names : [];
  }

  private async refs(projectId: string, nodeIds: readonly string[]): Promise<{ refs: FileRef[]; attached: number }> {
    const refs: FileRef[] = [];
    const add = (node: Node) => refs.push({ reference: `A${refs.length + 1}`, node_id: node.id, kind: node.output_kind ?? 'file', title: node.title });
    for (const id of nodeIds) {
      const node = await this.env.getNode(id);
      if (node) add(node);
    }
    const attached = refs.length;
    const titles = new Set<string>();
    for (let skip = 0; refs.length < MOST_REFS; skip += OUTPUT_PAGE) {
      const page = await this.env.listOutputNodes(projectId, skip, OUTPUT_PAGE);
      for (const node of page) {
        if (refs.length >= MOST_REFS) break;
        if (node.status !== 'done' || !node.output_path) continue;
        if (refs.some((ref) => ref.node_id === node.id)) continue;
        if (node.kind === 'generation') {
          if (titles.has(node.title)) continue;
          titles.add(node.title);
        }
        add(node);
      }
      if (page.length < OUTPUT_PAGE) break;
    }
    return { refs, attached };
  }

  private async context(
    projectId: string,
    turnId: string,
    start: TurnStart,
    nodeIds: readonly string[],
    planMessageId: string | null,
    history: Message[] | null,
    known: { refs: FileRef[]; attached: number } | null = null,
  ): Promise<TurnContext> {
    const { refs, attached } = known ?? (await this.refs(projectId, nodeIds));
    const messages = history ?? (await this.env.listMessages(projectId));
    const named = planMessageId ? messages.find((message) => message.id === planMessageId && readPlan(message)) : undefined;
    let planSource = named;
    for (let i = messages.length - 1; !planSource && i >= 0; i--) if (readPlan(messages[i]!)) planSource = messages[i];
    const plan = planSource ? await readPlanState(this.env, projectId, planSource, readPlan(planSource)!) : null;
    const localTools = await this.env.getSetting('local_tools').then(
      (value) => value === 'allowed' || value === 'true' || value === '1',
      () => false,
    );
    return {
      projectId,
      turnId,
      start,
      refs,
      attached,
      history: messages,
      plan,
      settings: await this.settings(projectId),
      providers: [],
      inbox: this.turns.inbox(turnId),
      localTools,
    };
  }
}

function readStepId(node: Node): string | null {
  try {
    const params: unknown = JSON.parse(node.params_json);
    const stepId = params !== null && typeof params === 'object' ? (params as Record<string, unknown>).step_id : null;
    return typeof stepId === 'string' ? stepId : null;
  } catch {
    return null;
  }
}
