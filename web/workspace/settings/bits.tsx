import { Sparkles } from 'lucide-react';
import { shapeSize } from './settingsEdits';

/** Marks a value the agent chose. */
export function AgentBadge() {
  return (
    <span className="agent-badge" title="Chosen by the agent for this request">
      <Sparkles size={10} aria-hidden="true" />
      agent
    </span>
  );
}

/** A small box with the shape of a W:H ratio. */
export function ShapeGlyph({ ratio }: { ratio: string }) {
  const size = shapeSize(ratio);
  if (!size) return null;
  return <span className="shape-box" aria-hidden="true" style={{ width: `${size.width}px`, height: `${size.height}px` }} />;
}
