import type { ReactNode } from 'react';
import type { BrainStatus } from '../agentRecords';
import './reply.css';

export interface BrainPickerProps {
  brain: BrainStatus;
  mark: ReactNode;
  title: string;
}

/** The top bar's pill naming the model the agent thinks with. */
export function BrainPicker({ brain, mark, title }: BrainPickerProps) {
  return (
    <span className="pill quiet brain-pill" title={title}>
      {mark}
      {brain.label}
    </span>
  );
}
