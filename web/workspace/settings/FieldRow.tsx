import { RotateCcw } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { validateField, type FieldPresentation } from '../../catalogue/fieldPresentation';
import type { InputField } from '../../core/modelCards';
import { AgentBadge, ShapeGlyph } from './bits';
import { ChoiceCombo } from './ChoiceCombo';
import { choiceKey, shortNumber, sliderStep } from './settingsEdits';

export interface FieldRowProps {
  f: InputField;
  ui: FieldPresentation;
  /** The entry in the prepared values; absent runs with the default. */
  value?: unknown;
  agent: boolean;
  missing: boolean;
  onChange: (value?: unknown) => void;
}

const INVALID_JSON = "This isn't valid. Leave it empty and Talvo fills it in.";
const WIDE = new Set(['longtext', 'json', 'chips', 'combo', 'slider', 'switch', 'seed']);
const AS_DIV = new Set(['chips', 'slider', 'seed', 'combo']);

const numberOrNull = (value: unknown): number | null => (typeof value === 'number' && Number.isFinite(value) ? value : null);
const asText = (value: unknown): string => (value === null || value === undefined ? '' : typeof value === 'string' ? value : String(value));

/** One setting of a model run with the control its presentation asks for. */
export function FieldRow({ f, ui, value, agent, missing, onChange }: FieldRowProps) {
  const [jsonInvalid, setJsonInvalid] = useState(false);
  const shown = value !== undefined ? value : f.default;
  const integer = f.kind === 'integer';
  const problem = jsonInvalid ? INVALID_JSON : validateField(f, ui, value);
  const classes = ['field-cell', WIDE.has(ui.control) ? 'wide' : '', missing || problem ? 'missing' : '', ui.control === 'switch' ? 'inline' : '']
    .filter(Boolean)
    .join(' ');
  const Row = AS_DIV.has(ui.control) ? 'div' : 'label';
  const given = value !== undefined && value !== null && value !== '';

  return (
    <Row className={classes}>
      <span className="field-top">
        <span className="field-name" title={f.description !== '' ? f.description : f.name}>
          {ui.label}
        </span>
        {f.required && <span className="req">required</span>}
        {agent && <AgentBadge />}
        {given && f.default !== null && f.default !== undefined && !f.required && (
          <button type="button" className="field-reset" title="Back to the default" onClick={() => onChange(undefined)}>
            <RotateCcw size={11} aria-hidden="true" />
            Default
          </button>
        )}
      </span>
      <Control f={f} ui={ui} shown={shown} integer={integer} onChange={onChange} onJsonValid={setJsonInvalid} />
      {problem ? <span className="field-error">{problem}</span> : ui.help !== '' && <span className="field-help">{ui.help}</span>}
    </Row>
  );
}

interface ControlProps {
  f: InputField;
  ui: FieldPresentation;
  shown: unknown;
  integer: boolean;
  onChange: (value?: unknown) => void;
  onJsonValid: (invalid: boolean) => void;
}

function Control({ f, ui, shown, integer, onChange, onJsonValid }: ControlProps): ReactNode {
  const has = shown !== null && shown !== undefined && shown !== '';
  const shownKey = has ? choiceKey(shown) : null;
  switch (ui.control) {
    case 'chips':
      return (
        <div className="field-chips" role="radiogroup" aria-label={ui.label}>
          {ui.choices.map((choice) => {
            const key = choiceKey(choice.value);
            const on = shownKey === key;
            return (
              <button key={key} type="button" role="radio" aria-checked={on} className={`field-chip${on ? ' on' : ''}`} onClick={() => onChange(choice.value)}>
                {ui.shapes && <ShapeGlyph ratio={key} />}
                {choice.label}
              </button>
            );
          })}
        </div>
      );
    case 'select':
      return (
        <select value={shownKey ?? ''} onChange={(event) => onChange(ui.choices.find((choice) => choiceKey(choice.value) === event.target.value)?.value)}>
          {!has && <option value="">Choose</option>}
          {ui.choices.map((choice) => (
            <option key={choiceKey(choice.value)} value={choiceKey(choice.value)}>
              {choice.label}
            </option>
          ))}
        </select>
      );
    case 'switch':
      return (
        <button
          type="button"
          role="switch"
          aria-checked={Boolean(shown)}
          aria-label={ui.label}
          className={`switch${shown ? ' on' : ''}`}
          onClick={() => onChange(!shown)}
        >
          <span />
        </button>
      );
    case 'slider': {
      const low = f.minimum ?? 0;
      const high = f.maximum ?? 1;
      const number = numberOrNull(shown);
      return (
        <div className="field-slider">
          <span className="slider-word">{ui.low}</span>
          <input
            type="range"
            aria-label={ui.label}
            aria-valuetext={number === null ? 'Auto' : shortNumber(number)}
            min={low}
            max={high}
            step={sliderStep(integer, low, high)}
            value={number ?? (low + high) / 2}
            onChange={(event) => onChange(Number(event.target.value))}
          />
          <span className="slider-word">{ui.high}</span>
          <span className="slider-value">{number === null ? 'Auto' : shortNumber(number)}</span>
        </div>
      );
    }
    case 'seconds': {
      const factor = ui.unit === 'ms' ? 1000 : 1;
      const number = numberOrNull(shown);
      return (
        <span className="field-unit">
          <input
            type="number"
            inputMode="decimal"
            step="any"
            placeholder="Auto"
            aria-label={ui.label}
            min={f.minimum === null ? undefined : f.minimum / factor}
            max={f.maximum === null ? undefined : f.maximum / factor}
            value={number === null ? '' : shortNumber(number / factor)}
            onChange={(event) => {
              if (event.target.value === '') return onChange(undefined);
              const scaled = Number(event.target.value) * factor;
              onChange(integer ? Math.round(scaled) : scaled);
            }}
          />
          seconds
        </span>
      );
    }
    case 'seed': {
      const random = !has;
      return (
        <span className="field-seed">
          <button
            type="button"
            role="switch"
            aria-checked={random}
            aria-label="Random each time"
            className={`switch${random ? ' on' : ''}`}
            onClick={() => onChange(random ? Math.floor(Math.random() * 1000000) : undefined)}
          >
            <span />
          </button>
          <span className="small">{random ? 'Random each time' : 'Fixed:'}</span>
          {!random && (
            <input
              type="number"
              step={1}
              aria-label={ui.label}
              value={asText(shown)}
              onChange={(event) => onChange(event.target.value === '' ? undefined : Math.round(Number(event.target.value)))}
            />
          )}
        </span>
      );
    }
    case 'combo':
      return <ChoiceCombo ui={ui} value={shown} onChange={onChange} />;
    case 'number':
      return (
        <input
          type="number"
          inputMode="decimal"
          min={f.minimum ?? undefined}
          max={f.maximum ?? undefined}
          step={integer ? 1 : 'any'}
          placeholder={f.minimum !== null && f.maximum !== null ? `${f.minimum} to ${f.maximum}` : 'Auto'}
          value={asText(shown)}
          onChange={(event) => onChange(event.target.value === '' ? undefined : Number(event.target.value))}
        />
      );
    case 'longtext':
      return <textarea rows={2} value={asText(shown)} onChange={(event) => onChange(event.target.value)} />;
    case 'json':
      return <JsonArea shown={shown} onChange={onChange} onJsonValid={onJsonValid} />;
    default:
      return <input type="text" value={asText(shown)} onChange={(event) => onChange(event.target.value)} />;
  }
}

/** Filled once from the value; reports what it parses when it loses focus. */
function JsonArea({ shown, onChange, onJsonValid }: { shown: unknown; onChange: (value?: unknown) => void; onJsonValid: (invalid: boolean) => void }) {
  const [text, setText] = useState(() => (shown === null || shown === undefined ? '' : JSON.stringify(shown, null, 2)));
  return (
    <textarea
      rows={2}
      className="mono"
      placeholder="Leave empty"
      value={text}
      onChange={(event) => setText(event.target.value)}
      onBlur={() => {
        if (text.trim() === '') {
          onJsonValid(false);
          onChange(undefined);
          return;
        }
        try {
          const parsed: unknown = JSON.parse(text);
          onJsonValid(false);
          onChange(parsed);
        } catch {
          onJsonValid(true);
        }
      }}
    />
  );
}
