import { ArrowLeft, LayoutTemplate, LoaderCircle, Trash, X } from 'lucide-react';
import { useEffect, useMemo, useRef, useState, type FormEvent, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { platformLabels, templatePlan, type Template, type TemplateField } from '../../agent/templates';
import { appApi } from '../../api/appApi';
import { failureText } from '../../bridge/failureText';
import { NodeThumb } from '../../core/marks/NodeThumb';
import type { Node } from '../../core/records';
import { Modal } from '../../core/dialogs/Modal';
import { attachObject, FILES_PER_FIELD, fieldPlaceholder, fileCandidates, isMediaField, pickedFiles, preselect } from './templateForm';
import './templates.css';

type TemplateApi = Pick<typeof appApi, 'agentTemplates' | 'agentDeleteTemplate'>;

export interface TemplatesDialogProps {
  nodes: readonly Node[];
  attached: readonly Node[];
  onClose: () => void;
  onUse: (templateId: string, values: Record<string, string>, nodeIds: string[]) => void;
  onAttach: () => void;
  api?: TemplateApi;
}

/** The ready-made and own templates, and the form that fills one in before the agent plans it. */
export function TemplatesDialog({ nodes, attached, onClose, onUse, onAttach, api = appApi }: TemplatesDialogProps) {
  const [templates, setTemplates] = useState<Template[] | null>(null);
  const [open, setOpen] = useState<Template | null>(null);
  const [values, setValues] = useState<Record<string, string>>({});
  const [picks, setPicks] = useState<Record<string, string>>({});
  const [error, setError] = useState<string | null>(null);
  const candidates = useMemo(() => fileCandidates(attached, nodes), [attached, nodes]);

  useEffect(() => {
    let shown = true;
    api.agentTemplates().then(
      (list) => shown && setTemplates(list),
      (failure) => shown && setError(failureText(failure)),
    );
    return () => {
      shown = false;
    };
  }, [api]);

  // Opening a template moves the focus into its form; going back puts it on that template's card.
  const focusAfter = useRef<'form' | string | null>(null);
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const target = focusAfter.current;
    if (target === null || !body.current) return;
    const element =
      target === 'form'
        ? body.current.querySelector<HTMLElement>('input, select, textarea, .template-file, button[type="submit"]')
        : [...body.current.querySelectorAll<HTMLElement>('.template-card')].find((card) => card.dataset.id === target);
    if (!element) return;
    focusAfter.current = null;
    element.focus();
  }, [open, templates]);

  const openTemplate = (template: Template) => {
    focusAfter.current = 'form';
    setOpen(template);
    setError(null);
    setValues({});
    setPicks(preselect(template.fields, candidates));
  };

  const backToList = () => {
    focusAfter.current = open?.id ?? null;
    setOpen(null);
  };

  const remove = async (template: Template) => {
    try {
      await api.agentDeleteTemplate(template.id);
    } catch (failure) {
      setError(failureText(failure));
    }
    try {
      setTemplates(await api.agentTemplates());
    } catch {
      // The list shown before stays.
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!open) return;
    const files = pickedFiles(open.fields, picks, candidates);
    try {
      templatePlan(open, values, files);
    } catch (failure) {
      setError(failureText(failure));
      return;
    }
    onUse(
      open.id,
      values,
      files.map((file) => file.node_id),
    );
    onClose();
  };

  return (
    <Modal label="Templates" className="templates-modal" onClose={onClose} onEscape={open ? backToList : undefined}>
      <div className="templates-body" ref={body}>
        <div className="modal-head">
          {open ? (
            <button type="button" className="btn icon ghost" aria-label="Back to templates" onClick={backToList}>
              <ArrowLeft size={16} aria-hidden="true" />
            </button>
          ) : (
            <LayoutTemplate size={17} aria-hidden="true" />
          )}
          <h2>{open ? open.title : 'Templates'}</h2>
          <button type="button" className="btn icon ghost small modal-close" aria-label="Close" onClick={onClose}>
            <X size={16} aria-hidden="true" />
          </button>
        </div>
        {open ? (
          <TemplateForm
            template={open}
            candidates={candidates}
            values={values}
            picks={picks}
            error={error}
            onValue={(name, value) => setValues((all) => ({ ...all, [name]: value }))}
            onPick={(name, id) => setPicks((all) => ({ ...all, [name]: id }))}
            onAttach={onAttach}
            onSubmit={submit}
          />
        ) : (
          <div className="templates-list">
            <p className="muted">
              Ready-made steps that make the same kind of thing every time. Fill in a few details, check the plan and its price, then run it.
            </p>
            {templates === null && error === null && <LoaderCircle size={18} className="spin" aria-label="Loading templates" />}
            {templates?.map((template) => (
              <TemplateCard key={template.id} template={template} onOpen={() => openTemplate(template)} onDelete={() => void remove(template)} />
            ))}
            {error !== null && <p className="small issue">{error}</p>}
          </div>
        )}
      </div>
    </Modal>
  );
}

function TemplateCard({ template, onOpen, onDelete }: { template: Template; onOpen: () => void; onDelete: () => void }) {
  const mine = template.source === 'mine';
  const onKey = (event: ReactKeyboardEvent) => {
    if ((event.key === 'Enter' || event.key === ' ') && event.target === event.currentTarget) {
      // Space would otherwise scroll the list.
      event.preventDefault();
      onOpen();
    }
  };
  return (
    <div className="template-card" data-id={template.id} role="button" tabIndex={0} onClick={onOpen} onKeyDown={onKey}>
      <div className="template-card-text">
        <span className="strong">{template.title}</span>
        <span className="muted">{template.description}</span>
        <span className="muted small template-steps">
          {template.steps.length} steps{mine ? ' · yours' : ''}
        </span>
      </div>
      {mine && (
        <button
          type="button"
          className="btn icon ghost small"
          title="Delete this template"
          aria-label={`Delete ${template.title}`}
          onClick={(event) => {
            event.stopPropagation();
            onDelete();
          }}
        >
          <Trash size={14} aria-hidden="true" />
        </button>
      )}
    </div>
  );
}

interface TemplateFormProps {
  template: Template;
  candidates: readonly Node[];
  values: Readonly<Record<string, string>>;
  picks: Readonly<Record<string, string>>;
  error: string | null;
  onValue: (name: string, value: string) => void;
  onPick: (name: string, nodeId: string) => void;
  onAttach: () => void;
  onSubmit: (event: FormEvent) => void;
}

function TemplateForm({ template, candidates, values, picks, error, onValue, onPick, onAttach, onSubmit }: TemplateFormProps) {
  return (
    <form className="template-form" onSubmit={onSubmit}>
      {template.description && <p className="muted">{template.description}</p>}
      {template.fields.map((field) =>
        isMediaField(field) ? (
          <MediaField
            key={field.name}
            field={field}
            candidates={candidates}
            pick={picks[field.name]}
            onPick={(id) => onPick(field.name, id)}
            onAttach={onAttach}
          />
        ) : (
          <ValueField key={field.name} field={field} fields={template.fields} value={values[field.name]} onValue={(value) => onValue(field.name, value)} />
        ),
      )}
      {error !== null && <p className="small issue">{error}</p>}
      <div className="template-actions">
        <span className="muted small">Nothing runs yet: you see the plan and its price first.</span>
        <button type="submit" className="btn primary">
          <LayoutTemplate size={15} aria-hidden="true" /> Make the plan
        </button>
      </div>
    </form>
  );
}

function MediaField({
  field,
  candidates,
  pick,
  onPick,
  onAttach,
}: {
  field: TemplateField;
  candidates: readonly Node[];
  pick: string | undefined;
  onPick: (id: string) => void;
  onAttach: () => void;
}) {
  const files = candidates.filter((node) => node.output_kind === field.kind).slice(0, FILES_PER_FIELD);
  return (
    <div className="field-cell">
      <span className="field-name">{field.label}</span>
      <div className="template-files">
        {files.map((node) => (
          <button
            key={node.id}
            type="button"
            className={`template-file${node.id === pick ? ' picked' : ''}`}
            title={node.title}
            aria-pressed={node.id === pick}
            onClick={() => onPick(node.id)}
          >
            <NodeThumb node={node} size={56} />
          </button>
        ))}
        <button type="button" className="btn ghost small" onClick={onAttach}>
          Attach {attachObject(field.kind)}
        </button>
      </div>
      {field.help && <span className="muted small">{field.help}</span>}
    </div>
  );
}

function ValueField({
  field,
  fields,
  value,
  onValue,
}: {
  field: TemplateField;
  fields: readonly TemplateField[];
  value: string | undefined;
  onValue: (value: string) => void;
}) {
  const optional = field.required !== true && field.kind !== 'choice';
  const label = `${field.label}${optional ? ' (optional)' : ''}`;
  const placeholder = fieldPlaceholder(field, fields);
  let control;
  if (field.kind === 'choice') {
    control = (
      <select value={value ?? field.default ?? ''} onChange={(event) => onValue(event.target.value)}>
        {(field.options ?? []).map((option) => (
          <option key={option} value={option}>
            {Object.hasOwn(platformLabels, option) ? platformLabels[option] : option}
          </option>
        ))}
      </select>
    );
  } else if (field.kind === 'longtext') {
    control = <textarea rows={3} value={value ?? ''} placeholder={placeholder} onChange={(event) => onValue(event.target.value)} />;
  } else {
    control = <input type="text" value={value ?? ''} placeholder={placeholder} onChange={(event) => onValue(event.target.value)} />;
  }
  return (
    <label className="field-cell">
      <span className="field-name">{label}</span>
      {control}
    </label>
  );
}
