// Entry built by the tests and run inside the served page, so a test drives the page's real
// bridge modules (over the page's own transport) without a hook in what ships.
import * as agentBrain from '../web/agent/brain';
import * as artifacts from '../web/bridge/artifactRefs';
import { invoke } from '../web/bridge/invoke';
import { getPlatformAdapter } from '../web/bridge/platformAdapter';
import { recordStore } from '../web/bridge/recordStore';

const bridge = { recordStore, adapter: getPlatformAdapter(), artifacts, invoke, agentBrain };

export type PageBridge = typeof bridge;

(globalThis as { __talvoTestBridge?: PageBridge }).__talvoTestBridge = bridge;
