import { Zap } from 'lucide-react';
import { useEffect, useId, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';
import type { AgentSettings } from '../agentRecords';
import { readBudgetField } from './trace';
import './reply.css';

export interface AutoRunPopoverProps {
  settings: AgentSettings;
  onChange: (settings: AgentSettings) => void;
}

const ON_TOOLTIP = 'Plans whose estimate fits this budget start by themselves. Run plan still approves a plan at its price.';
const OFF_TOOLTIP = 'Every plan waits for your Run plan click, which approves it at the price shown; the job then runs its steps within that amount.';

/**
 * The composer's switch for plans that start by themselves, with the budget per plan: a small
 * non-modal dialog. Opening moves the focus to the switch; Escape closes it and gives the focus
 * back to its button; it also closes when the focus moves on past it.
 */
export function AutoRunPopover({ settings, onChange }: AutoRunPopoverProps) {
  const [open, setOpen] = useState(false);
  const budget = settings.budget_usd.toFixed(2);
  const [field, setField] = useState(budget);
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  const pop = useRef<HTMLDivElement>(null);
  const popId = useId();

  // A budget changed from outside replaces what the field holds.
  const [budgetShown, setBudgetShown] = useState(budget);
  if (budget !== budgetShown) {
    setBudgetShown(budget);
    setField(budget);
  }

  useEffect(() => {
    if (!open) return;
    toggle.current?.focus();
    const onPress = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as globalThis.Node)) setOpen(false);
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      const inside = root.current?.contains(document.activeElement) ?? false;
      setOpen(false);
      if (inside) button.current?.focus();
    };
    document.addEventListener('mousedown', onPress);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPress);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  // Focus that moves on to another control closes it; a window that loses the focus keeps it open.
  const onFocusLeave = (event: FocusEvent<HTMLDivElement>) => {
    const next = event.relatedTarget;
    if (next instanceof globalThis.Node && !root.current?.contains(next)) setOpen(false);
  };

  const commitBudget = () => {
    const next = readBudgetField(field);
    if (next === null) {
      setField(budget);
      return;
    }
    setField(next.toFixed(2));
    if (next !== settings.budget_usd) onChange({ ...settings, budget_usd: next });
  };

  // Enter takes the focus from the field, which keeps the budget, to the pop-up around it: still
  // open, Escape closes it and Tab goes on from there.
  const onFieldKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') pop.current?.focus();
  };

  const on = settings.auto_run;
  return (
    <div className="autorun" ref={root} onBlur={onFocusLeave}>
      <button
        ref={button}
        type="button"
        className={on ? 'autorun-btn on' : 'autorun-btn'}
        aria-haspopup="dialog"
        aria-expanded={open}
        aria-controls={open ? popId : undefined}
        title={on ? ON_TOOLTIP : OFF_TOOLTIP}
        onClick={() => setOpen(!open)}
      >
        <Zap size={12} aria-hidden="true" />
        <span className="autorun-long">{on ? `Plans start by themselves · up to $${budget}` : 'Plans wait for your click'}</span>
        <span className="autorun-short">{on ? `Auto · $${budget}` : 'Plans wait'}</span>
      </button>
      {open && (
        <div className="autorun-pop" id={popId} role="dialog" aria-label="Auto-run" tabIndex={-1} ref={pop}>
          <div className="autorun-row">
            <div>
              <h3>Start plans by themselves</h3>
              <p className="muted small">
                A plan whose estimate fits the budget starts without the click. Either way, running a plan approves it at the price shown, and its steps then
                run without asking until the job would go past that amount.
              </p>
            </div>
            <button
              ref={toggle}
              type="button"
              className={on ? 'switch on' : 'switch'}
              role="switch"
              aria-checked={on}
              aria-label="Auto-run"
              onClick={() => onChange({ ...settings, auto_run: !on })}
            />
          </div>
          <label className={on ? 'autorun-budget' : 'autorun-budget off'}>
            <span className="small">Budget per plan</span>
            <span className="muted">$</span>
            <input
              type="text"
              inputMode="decimal"
              aria-label="Budget per plan in US dollars"
              disabled={!on}
              value={field}
              onChange={(event) => setField(event.target.value)}
              onBlur={commitBudget}
              onKeyDown={onFieldKey}
            />
          </label>
          <p className="autorun-foot muted small">Runs use your own provider credits. A plan over the budget waits for you to press Run plan.</p>
        </div>
      )}
    </div>
  );
}
