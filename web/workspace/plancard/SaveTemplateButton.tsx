import { BookmarkPlus, Check, LoaderCircle, X } from 'lucide-react';
import { useState, type FormEvent } from 'react';

export const TEMPLATE_NAME_MAX = 80;

export interface SaveTemplateButtonProps {
  summary: string;
  onSave: (name: string) => Promise<unknown>;
}

/** The name a template is saved under: what was typed, else the plan's summary, else a default. */
export function templateName(typed: string, summary: string): string {
  return (typed.trim() || summary.trim() || 'My template').slice(0, TEMPLATE_NAME_MAX);
}

/** Saves the plan's steps and models as an own template under a name. */
export function SaveTemplateButton({ summary, onSave }: SaveTemplateButtonProps) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [phase, setPhase] = useState<'idle' | 'saving' | 'saved'>('idle');
  const [error, setError] = useState<string | null>(null);

  if (phase === 'saved') {
    return (
      <span className="pill quiet save-template saved" title="Find it under Templates, beside the attach button">
        <Check size={12} aria-hidden="true" />
        Saved as a template
      </span>
    );
  }
  if (!open) {
    return (
      <button
        type="button"
        className="btn ghost small save-template"
        title="Keep these steps and models to make the same kind of thing again"
        onClick={() => setOpen(true)}
      >
        <BookmarkPlus size={13} aria-hidden="true" />
        Save as template
      </button>
    );
  }
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setPhase('saving');
    setError(null);
    try {
      await onSave(templateName(name, summary));
      setPhase('saved');
      setOpen(false);
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
      setPhase('idle');
    }
  };
  return (
    <form className="save-template-form" onSubmit={submit}>
      <input
        autoFocus
        maxLength={TEMPLATE_NAME_MAX}
        aria-label="Template name"
        placeholder={summary || 'Template name'}
        value={name}
        onChange={(event) => setName(event.target.value)}
      />
      <button type="submit" className="btn primary small" disabled={phase === 'saving'}>
        {phase === 'saving' ? <LoaderCircle size={13} className="spin" aria-hidden="true" /> : 'Save'}
      </button>
      <button type="button" className="btn icon ghost small" aria-label="Cancel" onClick={() => setOpen(false)}>
        <X size={13} aria-hidden="true" />
      </button>
      {error !== null && <span className="small issue">{error}</span>}
    </form>
  );
}
