// A whole node record for tests and seeds from the members a case cares about: every other
// member is what a new node holds (nothing made yet, done, no time).
import type { Node } from '../records';
import { normalizeNode } from '../shaping';

export function nodeRecord(fields: Pick<Node, 'id' | 'project_id' | 'kind' | 'title'> & Partial<Node>): Node {
  return normalizeNode({ status: 'done', created_at: '', ...fields });
}
