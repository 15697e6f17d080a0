// The workspace on a fake facade and a private event bus, for the workspace's own tests.
import { act, render } from '@testing-library/react';
import { vi } from 'vitest';
import type { AccountState } from '../bridge/accountRecords';
import type { CreditsStatus } from '../providers/credits';
import type { AppEvents } from '../core/events';
import type { Message, Node, Project } from '../core/records';
import type { BrainStatus } from './agentRecords';
import type { TurnStart, WorkspaceApi } from './workspaceApi';
import { Workspace } from './Workspace';
export const account: AccountState = {
  mode: 'preview',
  user: { id: 'u1', email: 'ada@example.com', name: 'Ada', avatar_url: null },
  onboarding: { done: true, interests: [] },
  config: { oauth_providers: [], email_enabled: true, terms_url: '', privacy_url: '' },
};

export const project = (id: string, name: string, head: string | null = null): Project => ({ id, name, created_at: '', head_node_id: head });

let seq = 0;
export const message = (projectId: string, role: string, content: string, meta?: object, plan?: object): Message => ({
  id: `m${++seq}`,
  project_id: projectId,
  role,
  content,
  plan_json: plan ? JSON.stringify(plan) : null,
  created_at: '',
  meta_json: meta ? JSON.stringify(meta) : null,
});

export function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => {
    resolve = done;
  });
  return { promise, resolve };
}

/** A store of projects and messages behind the facade's operations. */
export function fakeApi(initial: Project[] = [], messages: Record<string, Message[]> = {}) {
  let projects = [...initial];
  const api = {
    listProviderStatus: vi.fn(async () => []),
    agentBrainStatus: vi.fn(async (): Promise<BrainStatus> => ({
      tier: 'included',
      provider: null,
      label: 'Talvo Agent',
      reason: null,
      remaining: 50,
      resets_at: null,
    })),
    listProjects: vi.fn(async () => [...projects]),
    createProject: vi.fn(async (name: string) => {
      const created = project(`p${projects.length + 1}`, name);
      projects = [created, ...projects];
      return created;
    }),
    renameProject: vi.fn(async (id: string, name: string) => {
      projects = projects.map((entry) => (entry.id === id ? { ...entry, name } : entry));
    }),
    listNodes: vi.fn(async (): Promise<Node[]> => []),
    listMessages: vi.fn(async (id: string) => messages[id] ?? []),
    localToolsAllowed: vi.fn(async () => false),
    agentSettings: vi.fn(async () => ({ auto_run: false, budget_usd: 0.5 })),
    setAgentSettings: vi.fn(async (_id: string, settings: { auto_run: boolean; budget_usd: number }) => settings),
    agentSend: vi.fn(async (projectId: string, text: string): Promise<TurnStart> => ({ turn_id: 't1', user_message: message(projectId, 'user', text) })),
    agentStop: vi.fn(async () => undefined),
    claimInvite: vi.fn(async () => ({ ok: true, message: 'Invite applied.' })),
    refreshCredits: vi.fn(async (): Promise<CreditsStatus | null> => null),
  };
  return api;
}

export type FakeApi = ReturnType<typeof fakeApi>;

export function mount(api: FakeApi, events: AppEvents) {
  return render(
    <Workspace account={account} onAccountChange={() => undefined} onSignOut={() => undefined} api={api as unknown as WorkspaceApi} events={events} />,
  );
}

/** Lets every answer already given by the fake facade arrive. */
export const settle = () => act(() => new Promise((done) => setTimeout(done, 0)));

export const title = () => document.querySelector('.title-btn h1')?.textContent;
export const bubbles = () => [...document.querySelectorAll('.msg.user .bubble')].map((b) => b.textContent);
