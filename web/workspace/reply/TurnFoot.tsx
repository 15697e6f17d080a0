import { ChevronRight } from 'lucide-react';
import { useState } from 'react';
import type { BrainTag, TraceEntry } from '../agentRecords';
import { TraceIcon } from './icons';
import { TierMark } from './TierMark';
import { answeredByText, traceSummary } from './trace';
import './reply.css';

export interface TurnFootProps {
  brain?: BrainTag | null;
  trace: readonly TraceEntry[];
}

/** Who answered a message and, on request, the tool steps of its turn. */
export function TurnFoot({ brain, trace }: TurnFootProps) {
  const [open, setOpen] = useState(false);
  if (!brain && trace.length === 0) return null;
  return (
    <div className="turn-foot-wrap">
      <div className="turn-foot">
        {brain && (
          <span className="brain-tag" title={answeredByText(brain)}>
            <TierMark tier={brain.tier} provider={brain.provider} size={11} />
            {brain.label}
          </span>
        )}
        {trace.length > 0 && (
          <button type="button" className="trace-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
            {brain && <span className="dot-sep" aria-hidden="true" />}
            {traceSummary(trace)}
            <ChevronRight size={12} className={open ? 'chev open' : 'chev'} aria-hidden="true" />
          </button>
        )}
      </div>
      {open && (
        <ol className="trace-list">
          {trace.map((entry, index) => (
            <li key={index} className={entry.ok ? undefined : 'failed'}>
              <TraceIcon tool={entry.tool} size={12} />
              <span className="trace-label">{entry.label}</span>
              <span className="trace-summary">{entry.summary}</span>
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}
