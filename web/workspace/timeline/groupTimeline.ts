// Folds the repeated runs of one plan step into one timeline entry, newest entry first.
import { readParams, type Node } from '../../core/records';

export interface TimelineGroup {
  key: string;
  stepId: string | null;
  nodes: Node[];
  /** List index of the group's newest node. */
  last: number;
}

// Nodes are replaced when they change, never changed in place: each one's params are read once,
// not at every fold of a list that holds it (a long timeline is folded at every page read).
const stepIds = new WeakMap<Node, string | null>();

export function stepIdOf(node: Node): string | null {
  if (node.kind !== 'generation') return null;
  const known = stepIds.get(node);
  if (known !== undefined) return known;
  const id = readParams(node).step_id;
  const stepId = typeof id === 'string' && id !== '' ? id : null;
  stepIds.set(node, stepId);
  return stepId;
}

export function groupTimeline(nodes: readonly Node[]): TimelineGroup[] {
  const groups: TimelineGroup[] = [];
  const byStep = new Map<string, TimelineGroup>();
  nodes.forEach((node, index) => {
    const stepId = stepIdOf(node);
    const known = stepId !== null ? byStep.get(stepId) : undefined;
    if (known) {
      known.nodes.push(node);
      known.last = index;
      return;
    }
    const group: TimelineGroup = { key: stepId !== null ? `step:${stepId}` : node.id, stepId, nodes: [node], last: index };
    if (stepId !== null) byStep.set(stepId, group);
    groups.push(group);
  });
  return groups.sort((a, b) => b.last - a.last);
}

/** A node's number among the group's done nodes, from 1; 0 for a node that is not done. */
export function versionNumber(group: TimelineGroup, node: Node): number {
  return node.status === 'done' ? group.nodes.filter((entry) => entry.status === 'done').indexOf(node) + 1 : 0;
}

/** The node that stands for the group: the plan's chosen version, else the newest done run, else the newest run. */
export function leadNode(group: TimelineGroup, current: Readonly<Record<string, string | null>>): Node {
  const chosen = group.stepId !== null ? current[group.stepId] : null;
  return (
    group.nodes.find((node) => chosen && node.id === chosen) ??
    [...group.nodes].reverse().find((node) => node.status === 'done') ??
    group.nodes[group.nodes.length - 1]!
  );
}

/** The group's other runs, newest first. */
export function hiddenVersions(group: TimelineGroup, lead: Node): Node[] {
  return group.nodes.filter((node) => node !== lead).reverse();
}

export function subRowTitle(group: TimelineGroup, node: Node): string {
  if (node.status === 'done') return `Version ${versionNumber(group, node)}`;
  if (node.status === 'failed') return 'Failed run';
  return node.title;
}
