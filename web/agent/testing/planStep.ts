// A plan step for tests: step n makes an image, with no prompt, inputs or candidates unless the
// case gives them.
import type { PlanStep } from '../records';

export function planStep(n: number, over: Partial<PlanStep> = {}): PlanStep {
  return {
    id: `s${n}`,
    title: `Step ${n}`,
    capability: 'text-to-image',
    capability_label: 'Image',
    output_kind: 'image',
    search: '',
    prompt: '',
    inputs: [],
    candidates: [],
    ...over,
  };
}
