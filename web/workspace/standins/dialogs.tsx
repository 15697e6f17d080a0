// A plain templates dialog until the full one is part of the page; it shares the page's dialog pattern.
import { X } from 'lucide-react';
import { useEffect, type ReactNode } from 'react';
import type { Node } from '../../shell/records';

function Dialog({ title, onClose, children }: { title: string; onClose: () => void; children: ReactNode }) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onClose();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);
  return (
    <div className="modal-backdrop" onClick={onClose}>
      <div className="modal" role="dialog" aria-modal="true" aria-label={title} onClick={(event) => event.stopPropagation()}>
        <div className="modal-head">
          <h2>{title}</h2>
          <button type="button" className="btn icon ghost small modal-close" aria-label="Close" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

export interface TemplatesDialogProps {
  nodes: readonly Node[];
  attached: readonly Node[];
  onClose: () => void;
  onUse: (templateId: string, values: Record<string, string>, nodeIds: string[]) => void;
  onAttach: () => void;
}

export function TemplatesDialog({ onClose }: TemplatesDialogProps) {
  return <Dialog title="Templates" onClose={onClose} children={null} />;
}
