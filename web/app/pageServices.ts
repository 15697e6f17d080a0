// The page's services behind every operation of the API object but the account's: the one place
// they are built and handed to what needs them. In a chunk of its own, which the sign-in screens
// never need; built once, on the first call that needs them.
import { setMediaDownloader } from '../bridge/artifactRefs';
import { claimInvite, inviteInfo } from '../api/invites';
import { getPlatformAdapter } from '../bridge/platformAdapter';
import { getProviderKey, removeProviderKey } from '../providers/directory';
import { clipCodePoints } from '../providers/extraction';
import { downloadMedia } from '../providers/http';
import { creditsStatus } from '../providers/credits';
import { createKeyStatus, listProviderStatus } from '../providers/keyStatus';
import { adapterRegistry } from '../providers/registry';
import { rememberElevenLabsAccount, withElevenLabsAccounts } from '../catalogue/catalogueFetch';
import { createAgentEnv, forwardEvent } from '../agent/agentEnv';
import { saveName } from '../agent/saveName';
import { AgentService } from '../agent/service';
import { turnTools } from '../agent/tools';
import { prepareModelRun } from '../agent/stepPrepare';
import type { StepRunRequest } from '../agent/records';
import { closeResumedRun } from '../agent/resumeClose';
import { pageStepRunParts, resumeStepRuns, runStep, runTurnStep, stepRunsInFlight } from '../agent/stepRuns';
import { transcribeVoice } from '../tools/transcribe';
import { addInputNode } from '../workspace/composer/addInput';
import type { PrepareRunRequest, WebApi } from '../api/appApi';
import type { AccountApi } from '../api/accountApi';
import { setBusyProbe } from '../core/busyProbe';
import { createWorkInFlight } from './workInFlight';

/** The maker's web application, where the agent's model is chosen. */
const WEB_APP_URL = 'https://app.talvo.ai';

const LOCAL_TOOLS_KEY = 'local_tools';

const store = () => getPlatformAdapter().store;

const TEXT_LIMIT = 200_000;

/** Every operation of the API object but the account's own (and the file picker, which needs none of this). */
export type PageServices = Omit<WebApi, keyof AccountApi | 'pickFiles'>;

let started: { services: PageServices; resume: () => Promise<void> } | null = null;

/** Builds the page's services on the first call and answers the same ones after. */
export function startPageServices(): PageServices {
  started ??= buildPageServices();
  return started.services;
}

/** Resumes the runs a reload or restart cut off, starting the services if they are not yet. */
export function resumeInterruptedRuns(): Promise<void> {
  started ??= buildPageServices();
  return started.resume();
}

function buildPageServices(): { services: PageServices; resume: () => Promise<void> } {
  // Result imports of the artifact store word their download failures like every other download.
  setMediaDownloader(downloadMedia);

  // A key's account read while trying it goes straight into the catalogue's cache.
  const { storeProviderKey } = createKeyStatus(adapterRegistry, rememberElevenLabsAccount);

  /** The page's one agent service; plan steps of its turns run through the step run pipeline. */
  const agentEnv = createAgentEnv(runTurnStep);
  const agentService = new AgentService(agentEnv, turnTools);

  const work = createWorkInFlight({
    resume: () => resumeStepRuns((nodes) => closeResumedRun(agentEnv, nodes, (projectId) => agentService.turns.running(projectId) !== null)),
    runsInFlight: stepRunsInFlight,
    turnsBusy: () => agentService.busy(),
  });

  setBusyProbe(work.workInFlight);

  const services: PageServices = {
    inviteInfo,
    claimInvite,
    // A synchronised read: the service brings the balance up to date before it answers.
    refreshCredits: () => creditsStatus({ sync: true }),

    // The status list with the connected ElevenLabs account summary filled in.
    listProviderStatus: () => withElevenLabsAccounts(listProviderStatus, getProviderKey),
    setProviderKey: async (provider: string, key: string) => {
      const trimmed = key.trim();
      if (trimmed === '') throw new Error('The key is empty.');
      await storeProviderKey(provider, trimmed);
    },
    deleteProviderKey: (provider: string) => removeProviderKey(provider),
    prepareRun: (request: PrepareRunRequest) => prepareModelRun(pageStepRunParts, request.card, request.prompt, request.capability, request.input_node_ids),
    runStep: (request: StepRunRequest) => runStep(request, forwardEvent),

    createProject: (name: string) => store().createProject(name),
    listProjects: () => store().listProjects(),
    renameProject: async (id: string, name: string) => {
      await store().renameProject(id, name);
    },
    listNodes: (projectId: string) => store().listNodes(projectId),
    listMessages: (projectId: string) => store().listMessages(projectId),
    setHead: async (projectId: string, nodeId: string) => {
      await store().setHead(projectId, nodeId);
    },
    addInputNode,

    readText: async (path: string) => {
      const bytes = await getPlatformAdapter().files.get(path);
      const text = new TextDecoder('utf-8', { fatal: false }).decode(await bytes.arrayBuffer());
      // Counted in code points, so a character outside the BMP is never split in half.
      return clipCodePoints(text, TEXT_LIMIT);
    },
    saveArtifact: async (nodeId: string, onSaved?: (dest: string) => void) => {
      const node = await store().getNode(nodeId);
      if (!node?.output_path) throw new Error('There is no file to save for this result yet.');
      return getPlatformAdapter().files.saveAs(node.output_path, saveName(node.title, node.output_path), onSaved);
    },

    transcribe: (audio: Blob, fileName?: string) => transcribeVoice(audio, fileName),

    agentSend: (projectId: string, text: string, nodeIds: string[] = []) => agentService.send(projectId, text, nodeIds ?? []),
    agentStop: async (turnId: string) => agentService.stop(turnId),
    agentApprove: (projectId: string, messageId: string, approved: boolean) => agentService.approve(projectId, messageId, approved === true),
    agentSettings: (projectId: string) => agentService.settings(projectId),
    setAgentSettings: (projectId: string, settings: { auto_run?: unknown; budget_usd?: unknown }) => agentService.setSettings(projectId, settings),
    agentBrainStatus: () => agentService.brainStatus(),
    agentTemplates: () => agentService.templates(),
    agentUseTemplate: (projectId: string, templateId: string, values: Record<string, unknown>, nodeIds: string[] = []) =>
      agentService.useTemplate(projectId, templateId, values ?? {}, nodeIds ?? []),
    agentSaveTemplate: (projectId: string, messageId: string, name: string) => agentService.saveTemplate(projectId, messageId, name),
    agentDeleteTemplate: (templateId: string) => agentService.deleteTemplate(templateId),
    agentRunPlan: (projectId: string, messageId: string) => agentService.runPlan(projectId, messageId),
    agentAnswer: (projectId: string, messageId: string, text: string, nodeIds: string[] = []) =>
      agentService.answer(projectId, messageId, text ?? '', nodeIds ?? []),
    agentSelectOutput: (projectId: string, messageId: string, stepId: string, nodeId: string | null) =>
      agentService.selectOutput(projectId, messageId, stepId, nodeId ?? null),
    agentSetStepModel: (projectId: string, messageId: string, stepId: string, modelId: string) =>
      agentService.setStepModel(projectId, messageId, stepId, modelId),

    localToolsAllowed: async () => (await store().getSetting(LOCAL_TOOLS_KEY)) === 'allowed',
    setLocalToolsAllowed: async (allowed: boolean) => {
      if (allowed) await store().setSetting(LOCAL_TOOLS_KEY, 'allowed');
      else await store().deleteSetting(LOCAL_TOOLS_KEY);
    },

    agentChooseModel: async () => {
      throw new Error(`Choose the agent model in the web app at ${WEB_APP_URL}; this app uses your choice from there.`);
    },
  };
  return { services, resume: work.resumeInterruptedRuns };
}
