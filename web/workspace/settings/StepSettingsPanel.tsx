import { ChevronRight, CircleAlert, LoaderCircle, Play, Sparkles, X } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { fetchFieldHelp, type FieldHelpMap } from '../../catalogue/fieldHelp';
import { fieldPresentation, validateField } from '../../catalogue/fieldPresentation';
import type { ModelCard, PreparedInputs } from '../../core/modelCards';
import { BrandMark } from '../../core/marks/BrandMark';
import { brandOf } from '../../core/marks/brands';
import { KindIcon, kindLabel } from '../../core/marks/KindIcon';
import { NodeThumb } from '../../core/marks/NodeThumb';
import type { Node } from '../../core/records';
import { AgentBadge } from './bits';
import { FieldRow } from './FieldRow';
import { chooseMedia, setField } from './settingsEdits';
import './settings.css';

export interface StepSettingsPanelProps {
  card: ModelCard;
  prepared: PreparedInputs | null;
  loading: boolean;
  running: boolean;
  options: readonly { node: Node; label: string }[];
  onChange: (prepared: PreparedInputs) => void;
  onRun: () => void;
  onClose: () => void;
  /** The field-help reader; tests hand in their own. */
  fetchHelp?: typeof fetchFieldHelp;
}

/** The inputs and settings the agent chose for one model run, to review and change before it runs. */
export function StepSettingsPanel(props: StepSettingsPanelProps) {
  const { card, prepared, loading, running, options, onChange, fetchHelp = fetchFieldHelp } = props;
  const fields = prepared?.fields;
  const [help, setHelp] = useState<{ for: unknown; map: FieldHelpMap }>({ for: null, map: {} });

  useEffect(() => {
    // Help kept for other fields is not shown (rows read it only for these), so nothing is cleared here.
    const key = fields;
    if (!fields || fields.length === 0) return;
    let current = true;
    fetchHelp(card.provider, card.model_id, fields).then(
      (map) => current && setHelp({ for: key, map }),
      () => undefined,
    );
    // An answer for a card or field list the panel has left is dropped.
    return () => {
      current = false;
    };
  }, [card.provider, card.model_id, fields, fetchHelp]);

  const rows = useMemo(
    () =>
      (fields ?? [])
        .filter((field) => field.media_kind === null || field.media_kind === undefined)
        .map((field) => ({ field, ui: fieldPresentation(field, card.model_id, help.for === fields ? help.map[field.name] : null) }))
        .filter((row) => !row.ui.hidden),
    [fields, card.model_id, help],
  );

  const problems = prepared ? rows.filter((row) => validateField(row.field, row.ui, prepared.values[row.field.name]) !== null) : [];
  const missingLabels = (prepared?.missing ?? []).map(
    (name) => rows.find((row) => row.field.name === name)?.ui.label ?? prepared?.media.find((slot) => slot.name === name)?.label ?? name,
  );
  const shownSlots = (prepared?.media ?? []).filter(
    (slot) => slot.required || slot.node_ids.length > 0 || options.some((option) => option.node.output_kind === slot.kind),
  );
  const plain = rows.filter((row) => !row.ui.advanced);
  const advanced = rows.filter((row) => row.ui.advanced);
  const tuned = prepared?.agent_set.length ?? 0;

  const rowFor = ({ field, ui }: (typeof rows)[number]) =>
    prepared && (
      <FieldRow
        key={field.name}
        f={field}
        ui={ui}
        value={Object.hasOwn(prepared.values, field.name) ? prepared.values[field.name] : undefined}
        agent={prepared.agent_set.includes(field.name)}
        missing={prepared.missing.includes(field.name)}
        onChange={(value) => onChange(setField(prepared, field.name, value, field.default))}
      />
    );

  const canRun = !loading && !running && prepared !== null && prepared.missing.length === 0 && problems.length === 0;

  return (
    <div className="params" role="region" aria-label={`Settings for ${card.display_name}`}>
      <header className="params-head">
        <BrandMark id={brandOf(card.model_id, card.provider)} size={18} />
        <div className="params-title">
          <span className="strong ellipsis">{card.display_name}</span>
          <span className="muted small ellipsis">{card.model_id}</span>
        </div>
        <button type="button" className="btn icon ghost small" title="Close settings" aria-label="Close settings" onClick={props.onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </header>
      {loading && (
        <div className="params-loading muted small row">
          <LoaderCircle size={13} className="spin" aria-hidden="true" />
          Reading the model's inputs and choosing settings
        </div>
      )}
      {prepared && !loading && (
        <>
          {tuned > 0 && (
            <div className="agent-note small">
              <Sparkles size={13} aria-hidden="true" />
              The agent tuned {tuned === 1 ? 'one setting' : `${tuned} settings`} for this request. Everything else uses the model's defaults.
            </div>
          )}
          {prepared.notes.map((note, index) => (
            <div key={index} className="note">
              <CircleAlert size={13} aria-hidden="true" />
              {note}
            </div>
          ))}
          {shownSlots.length > 0 && (
            <section className="params-section">
              <div className="section-label">Inputs</div>
              {shownSlots.map((slot) => {
                const fitting = options.filter((option) => slot.kind === 'file' || option.node.output_kind === slot.kind);
                return (
                  <div key={slot.name} className={`slot${prepared.missing.includes(slot.name) ? ' missing' : ''}`}>
                    <div className="slot-label">
                      <KindIcon kind={slot.kind} size={13} />
                      {slot.label}
                      {slot.required && <span className="req">required</span>}
                      {prepared.agent_set.includes(slot.name) && <AgentBadge />}
                    </div>
                    <div className="slot-choices">
                      {fitting.length === 0
                        ? `No ${kindLabel(slot.kind).toLowerCase()} available. Attach one first.`
                        : fitting.map((option) => (
                            <button
                              key={option.node.id}
                              type="button"
                              className={`slot-chip${slot.node_ids.includes(option.node.id) ? ' on' : ''}`}
                              title={option.label}
                              onClick={() => onChange(chooseMedia(prepared, slot.name, option.node.id))}
                            >
                              <NodeThumb node={option.node} size={26} />
                              {option.label}
                            </button>
                          ))}
                    </div>
                  </div>
                );
              })}
            </section>
          )}
          {plain.length > 0 && (
            <section className="params-section">
              <div className="section-label">Settings</div>
              <div className="field-grid">{plain.map(rowFor)}</div>
            </section>
          )}
          {advanced.length > 0 && (
            <details className="params-section advanced">
              <summary>
                <ChevronRight size={13} className="chev" aria-hidden="true" />
                Advanced <span className="muted small">{advanced.length} · Talvo's defaults are fine for most people</span>
              </summary>
              <div className="field-grid">{advanced.map(rowFor)}</div>
            </details>
          )}
          {prepared.fields.length === 0 && <span className="muted small">This model publishes no settings. It runs with its defaults.</span>}
        </>
      )}
      <footer className="params-foot">
        {prepared && prepared.missing.length > 0 ? (
          <span className="error-text small row">
            <CircleAlert size={13} aria-hidden="true" />
            Needs {missingLabels.join(', ')}
          </span>
        ) : problems.length > 0 ? (
          <span className="error-text small row">
            <CircleAlert size={13} aria-hidden="true" />
            Check {problems.map((row) => row.ui.label).join(', ')}
          </span>
        ) : (
          <span className="muted small">{card.price_label ?? 'Billed to your account'}</span>
        )}
        <button type="button" className="btn primary" disabled={!canRun} onClick={props.onRun}>
          {running ? <LoaderCircle size={14} className="spin" aria-hidden="true" /> : <Play size={13} aria-hidden="true" />}
          Run
        </button>
      </footer>
    </div>
  );
}
