// Ratings of the agent's answers and requests to hear when a missing capability arrives, sent to
// the maker's feedback endpoint.
import { appBuild } from '../core/build';
import { APP_VERSION } from '../core/appVersion';
import { readStored, writeStored } from '../core/storage';
import { postJson } from './postJson';

export const FEEDBACK_REASONS = [
  { id: 'not_what_i_asked', label: 'Not what I asked for' },
  { id: 'poor_quality', label: 'Poor quality' },
  { id: 'failed', label: "It didn't work" },
  { id: 'too_expensive', label: 'Too expensive' },
  { id: 'too_slow', label: 'Too slow' },
  { id: 'confusing', label: 'Confusing' },
] as const;

export type Rating = 'up' | 'down';

export const FEEDBACK_TIMEOUT_MS = 20000;
const CONTENT_LIMIT = 800;
const REQUEST_LIMIT = 400;

/** What the workspace knows about the rated message. */
export interface FeedbackContext {
  request: string;
  model: string | null;
  steps: string | null;
  checks_missed: number | null;
  gap: string | null;
}

export interface RatingRecord {
  rating: Rating;
  reasons: readonly string[];
  comment: string;
  kind: string;
  content: string;
  context: FeedbackContext;
}

/** Posts one feedback body; true for a 2xx reply, false for anything else. Never rejects. */
export async function sendFeedback(body: Record<string, unknown>, email: string | null): Promise<boolean> {
  try {
    const sent = email ? { ...body, email } : body;
    return await postJson('/api/feedback', sent, FEEDBACK_TIMEOUT_MS, async (reply) => reply.ok);
  } catch {
    return false;
  }
}

async function buildFacts(): Promise<{ platform: string; distribution: string | null }> {
  const build = await appBuild();
  return { platform: build.os || 'app', distribution: build.distribution };
}

export async function sendRating(record: RatingRecord, email: string | null): Promise<boolean> {
  const { platform, distribution } = await buildFacts();
  const { request, model, steps, checks_missed, gap } = record.context;
  return sendFeedback(
    {
      type: 'rating',
      rating: record.rating,
      reasons: [...record.reasons],
      comment: record.comment,
      kind: record.kind,
      content: record.content.slice(0, CONTENT_LIMIT),
      context: {
        request: request.slice(0, REQUEST_LIMIT),
        model,
        steps: steps === null ? null : steps.slice(0, 300),
        checks_missed,
        gap,
        app_version: APP_VERSION,
        platform,
        distribution,
      },
    },
    email,
  );
}

export function sendGapNotice(need: string, request: string, email: string | null): Promise<boolean> {
  return sendFeedback({ type: 'notify', need, request: request.slice(0, REQUEST_LIMIT) }, email);
}

const ratedKey = (messageId: string) => `rated:${messageId}`;
const gapKey = (need: string) => `gap-notify:${need.toLowerCase()}`;

export function storedRating(messageId: string): Rating | null {
  const value = readStored(ratedKey(messageId));
  return value === 'up' || value === 'down' ? value : null;
}

export function storeRating(messageId: string, rating: Rating): void {
  writeStored(ratedKey(messageId), rating);
}

export function gapNoticeSent(need: string): boolean {
  return readStored(gapKey(need)) === '1';
}

export function storeGapNotice(need: string): void {
  writeStored(gapKey(need), '1');
}
