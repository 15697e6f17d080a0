// Keeps a turn from going round in circles: past a few changes, or the same words said again and
// again while fixing, the turn must reply to the person instead of trying yet another fix.
import type { AgentAction } from './brainAnswer';

const SAME_SAY_LIMIT = 3;
const REPAIR_LIMIT = 4;
const CHANGE_LIMIT = 10;
/** The characters of a say text that make it the same as another. */
const SAY_KEY_LENGTH = 60;

export class FixLimits {
  /** Set once the turn went round in circles; from then on only a reply or a question goes through. */
  mustReply = false;
  /** Whether the brain was told once that no more fixes run; the next fix becomes the stuck reply. */
  stopNoted = false;
  private readonly said = new Map<string, number>();
  private changes = 0;
  private repairs = 0;

  /** Whether the action must give way to a reply; counts the say texts of fixing rounds (after a goal check) and the changes. */
  circling(say: string, action: AgentAction, fixing: boolean): boolean {
    const change = action.type === 'redo' || action.type === 'revise';
    if (fixing || change) {
      const key = Array.from(
        say
          .trim()
          .replace(/[A-Z]/g, (c) => c.toLowerCase())
          .replace(/\s+/g, ' '),
      )
        .slice(0, SAY_KEY_LENGTH)
        .join('');
      if (key) {
        const count = (this.said.get(key) ?? 0) + 1;
        this.said.set(key, count);
        if (count >= SAME_SAY_LIMIT) this.mustReply = true;
      }
    }
    if (change) {
      this.changes++;
      if (fixing) this.repairs++;
      if (this.repairs > REPAIR_LIMIT || this.changes > CHANGE_LIMIT) this.mustReply = true;
    }
    return this.mustReply && action.type !== 'reply' && action.type !== 'ask';
  }
}
