// The agent's environment in the page: each member wired to the service it stands for.
import { commandClient } from '../bridge/commandClient';
import type { IncludedBrain } from '../bridge/accountRecords';
import { hostLost } from '../bridge/hostLink';
import { getPlatformAdapter } from '../bridge/platformAdapter';
import type { Node } from '../bridge/records';
import { readModelFields } from '../catalogue/modelFields';
import { falKeyProblems, findModels } from '../catalogue/modelSearch';
import type { ModelCard } from '../core/modelCards';
import { creditsStatus } from '../providers/credits';
import { listConnectedProviders } from '../providers/directory';
import { listProviderStatus } from '../providers/keyStatus';
import { appEvents } from '../core/events';
import { examineNode } from '../tools/examine';
import { describeOutput, mediaPreviews, secondsOfNode } from '../tools/preview';
import { hear } from '../tools/transcribe';
import { brainState, think } from './brain';
import type { AgentEnv, RunRequest } from './env';
import { creditsProviderLine } from './texts';

const UNAVAILABLE: IncludedBrain = { available: false, label: 'Included agent', reason: 'unavailable', remaining: null, resets_at: null };

/** Runs one plan step: the step run pipeline, handed in where the page's services are built. */
export type StepRunner = (request: RunRequest, forward: (name: string, detail: unknown) => void) => Promise<Node[]>;

/** Emits an event of the step run pipeline under its own name on the page's bus. */
export function forwardEvent(name: string, detail: unknown): void {
  appEvents.emit(name as 'run-status', detail as never);
}

export function createAgentEnv(runStep: StepRunner): AgentEnv {
  const store = () => getPlatformAdapter().store;
  return {
    async brain() {
      const [status, connected] = await Promise.all([
        commandClient.brainStatus().catch((failure: unknown) => {
          if (hostLost()) throw failure;
          return UNAVAILABLE;
        }),
        listConnectedProviders().catch(() => [] as string[]),
      ]);
      return brainState(status, connected.includes('fal'), connected.includes('replicate'));
    },
    think: (tier, system, prompt, images) => think(tier, system, prompt, images ?? null),
    search: (capability, query, prefer) => findModels(capability, query, prefer).catch(() => [] as ModelCard[]),
    providerProblems: () => falKeyProblems().catch(() => [] as string[]),
    inspect: (card) => readModelFields(card),
    run: (request) => runStep(request, forwardEvent),
    save: async (message) => {
      await store().insertMessage(message);
    },
    emit: (event) => appEvents.emit('agent://event', event),
    listMessages: (projectId) => store().listMessages(projectId),
    getMessage: (id) => store().getMessage(id),
    updateMessage: async (message) => {
      await store().updateMessage(message);
    },
    listStepNodes: (projectId, stepIds) => store().listStepNodes(projectId, stepIds),
    listOutputNodes: (projectId, skip, count) => store().listOutputNodes(projectId, skip, count),
    getNode: (id) => store().getNode(id),
    getSetting: (key) => store().getSetting(key),
    setSetting: async (key, value) => {
      await store().setSetting(key, value);
    },
    hear,
    seconds: secondsOfNode,
    examine: examineNode,
    previews: (nodes, options) => mediaPreviews(nodes, { framesPerVideo: options.max }),
    describe: describeOutput,
    credits: async (fresh) => {
      const status = await creditsStatus({ fresh });
      return status ? { balance: status.balance, run_max: status.run_max, daily_left: status.daily_left } : null;
    },
    providers: async () => {
      const statuses = await listProviderStatus();
      const names: string[] = [];
      for (const status of statuses) {
        if (status.connected) names.push(status.name);
        else if (status.credits) names.push(creditsProviderLine(status.name));
      }
      return names;
    },
  };
}
