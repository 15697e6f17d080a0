// The store's records as they cross the command boundary: keys are the column names.

export type Project = {
  id: string;
  name: string;
  created_at: string;
  head_node_id: string | null;
};

export type Node = {
  id: string;
  project_id: string;
  parent_id: string | null;
  kind: string;
  title: string;
  provider: string | null;
  model_id: string | null;
  model_version: string | null;
  params_json: string;
  input_node_ids: string[];
  output_path: string | null;
  output_url: string | null;
  output_hash: string | null;
  output_kind: string | null;
  cost_usd: number | null;
  duration_ms: number | null;
  status: string;
  error: string | null;
  created_at: string;
};

export type Message = {
  id: string;
  project_id: string;
  role: string;
  content: string;
  plan_json: string | null;
  created_at: string;
  meta_json: string | null;
};

/** What callers may hand in: optional members may be missing as well as null. */
export type NodeInput = Partial<Node> & Record<string, unknown>;
export type MessageInput = Partial<Message> & Record<string, unknown>;

export type ArtifactKind = 'image' | 'video' | 'audio' | '3d' | 'text' | 'file';

export type StoredArtifact = {
  path: string;
  hash: string;
  kind: ArtifactKind;
};

/** null when nothing is cached, else the value and whether it is still fresh. */
export type CacheAnswer = null | [string, boolean];

/** What the page shows of a whole project while it holds only a window of it. */
export interface ProjectOutline {
  messages: number;
  timelineEntries: number;
  nodes: number;
  /** What the project's nodes cost together. */
  costUsd: number;
  /** Every message's plan step -> node choices, later messages winning. */
  versions: Record<string, string>;
}
