// Entry built by the tests and run inside the served page, so a test drives the page's real
// bridge modules (over the page's own transport) without a hook in what ships.
import * as agentBrain from '../web/agent/brain';
import * as artifacts from '../web/bridge/artifactRefs';
import * as catalogue from '../web/catalogue';
import { fakeCatalogueSources, withAdapterMembers } from '../web/catalogue/testing/fakeSources';
import * as tools from '../web/tools';
import * as examination from '../web/tools/examine';
import * as preview from '../web/tools/preview';
import * as transcription from '../web/tools/transcribe';
import { invoke } from '../web/bridge/invoke';
import { getPlatformAdapter } from '../web/bridge/platformAdapter';
import { recordStore } from '../web/bridge/recordStore';
import * as dispatch from '../web/providers/dispatch';
import * as providerHttp from '../web/providers/http';
import { appEvents } from '../web/core/events';
import { fileUrl } from '../web/core/format';
import { isBusy } from '../web/core/busyProbe';
import { startWebApi } from '../web/app/webApi';

const bridge = {
  fakeCatalogueSources,
  withAdapterMembers,
  recordStore,
  adapter: getPlatformAdapter(),
  artifacts,
  invoke,
  catalogue,
  tools,
  providerHttp,
  dispatch,
  webApi: startWebApi(),
  agentBrain,
  appEvents,
  isBusy,
  examination,
  preview,
  transcription,
  fileUrl,
};

export type PageBridge = typeof bridge;

declare global {
  interface Window {
    __talvoTestBridge: PageBridge;
  }
}

(globalThis as { __talvoTestBridge?: PageBridge }).__talvoTestBridge = bridge;
