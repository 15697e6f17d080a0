// The agent's records as the workspace reads them. The agent module owns these shapes; until it
// is part of the page, this file holds the members the workspace uses, typed to match it.
import type { ModelCard } from '../catalogue/types';
import type { Message } from '../shell/records';
import { readMeta as readMetaObject, readPlan as readPlanObject } from '../shell/records';

export interface PlanStep {
  id: string;
  title: string;
  capability: string;
  prompt: string;
  inputs: string[];
  candidates: ModelCard[];
  selected?: string;
  scene?: number;
}

export interface FileRef {
  reference: string;
  node_id: string;
  kind: string;
  title: string;
}

export interface PlanScene {
  title: string;
  seconds: number;
  narration?: string;
}

export interface AgentPlan {
  summary: string;
  steps: PlanStep[];
  inputs: FileRef[];
  notes: string[];
  scenes?: PlanScene[];
}

export interface PlanJob {
  status: string;
  estimate_usd: number | null;
  budget_usd: number;
  spent_usd?: number;
}

export interface TraceEntry {
  tool: string;
  label: string;
  summary: string;
  ok: boolean;
  providers?: string[];
  models?: string[];
}

export interface BrainTag {
  tier: string;
  provider: string | null;
  label: string;
}

export interface BrainStatus {
  tier: 'included' | 'key' | 'none' | string;
  provider: string | null;
  label: string;
  reason: string | null;
  remaining: number | null;
  resets_at: string | null;
}

export interface ApprovalRequest {
  plan_message_id: string;
  step_id: string;
  status: string;
  [member: string]: unknown;
}

export interface AgentQuestion {
  id: string;
  kind: string;
  question: string;
  status: string;
  options?: Array<{ label: string; value: string; node_id?: string }>;
  accept?: string[];
  multiple?: boolean;
  answer?: string;
}

export interface GoalCheck {
  goal: string;
  met: boolean;
  evidence: string;
}

export interface CapabilityGap {
  need: string;
  why: string;
  alternatives: Array<{ label: string; prompt: string }>;
}

/** Every member may be absent (or null in records the agent wrote with its defaults). */
export interface MessageMeta {
  kind?: string;
  reason?: string | null;
  resets_at?: string | null;
  brain?: BrainTag | null;
  trace?: TraceEntry[];
  approval?: ApprovalRequest | null;
  ask?: AgentQuestion | null;
  plan_message_id?: string | null;
  job?: PlanJob | null;
  current?: Record<string, string | null> | null;
  final_node_id?: string | null;
  checks?: GoalCheck[];
  gap?: CapabilityGap | null;
  suggestions?: string[];
}

export interface AgentSettings {
  auto_run: boolean;
  budget_usd: number;
}

export const DEFAULT_AGENT_SETTINGS: Readonly<AgentSettings> = Object.freeze({ auto_run: false, budget_usd: 0.5 });

export function readPlan(message: Pick<Message, 'plan_json'>): AgentPlan | null {
  return readPlanObject(message) as unknown as AgentPlan | null;
}

export function readMeta(message: Pick<Message, 'meta_json'>): MessageMeta {
  return readMetaObject(message) as MessageMeta;
}
