export interface User {
  id: string;
  email: string;
  name: string | null;
  avatar_url: string | null;
}

export interface Onboarding {
  done: boolean;
  interests: string[];
}

export interface PublicConfig {
  oauth_providers: string[];
  email_enabled: boolean;
  terms_url: string;
  privacy_url: string;
}

export interface AccountState {
  mode: 'live' | 'preview';
  user: User | null;
  onboarding: Onboarding;
  config: PublicConfig;
}

export interface IncludedBrain {
  available: boolean;
  label: string;
  reason: string | null;
  remaining: number | null;
  resets_at: string | null;
}

export interface BrainCompletion {
  ok: boolean;
  code?: string;
  error?: string | null;
  resetsAt?: string | null;
  retryAfter?: number | null;
  [member: string]: unknown;
}

export interface CreditsReply {
  status: number;
  body: unknown;
}
