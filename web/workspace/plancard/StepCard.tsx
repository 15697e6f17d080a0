import {
  Check,
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  CircleAlert,
  CornerDownRight,
  Download,
  LoaderCircle,
  Play,
  RefreshCw,
  RotateCw,
  SlidersHorizontal,
  Sparkles,
  Undo2,
} from 'lucide-react';
import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { requestedCount } from '../../catalogue/prices';
import type { ModelCard, PreparedInputs } from '../../core/modelCards';
import { formatDuration, formatUsd } from '../../core/format';
import { ModelMark } from '../../core/marks/BrandMark';
import { viaLabel } from '../../core/marks/brands';
import { NodeThumb } from '../../core/marks/NodeThumb';
import { readParams } from '../../core/records';
import { cardPrice, creditsLabel, isLocalCard, priceText, selectedCard, stepInputs, type StepState } from '../plan';
import { StepSettingsPanel } from '../settings';
import { ResultViewer } from '../viewers';
import { ShelfCard } from './ModelShelf';
import type { PlanPartProps } from './planProps';
import { comparesBefore, redoNote, stepStatusLine } from './stepText';

export interface StepCardProps extends PlanPartProps {
  s: StepState;
}

/** Whether this step's card starts open with its model shelf: the one choice left on a fresh plan. */
function shelfCondition({ s, states, latest, view }: StepCardProps): boolean {
  const several = (state: StepState) => (state.step.candidates ?? []).length > 1;
  return latest && view === 'none' && s.versions.length === 0 && several(s) && states.filter(several).length === 1;
}

/** The mark of a step or scene: its state, or its number while it waits. */
export function StatusMark({ status, number }: { status: StepState['status']; number: number }) {
  switch (status) {
    case 'running':
      return <LoaderCircle size={13} className="spin" />;
    case 'done':
      return <Check size={13} />;
    case 'stale':
      return <RefreshCw size={12} />;
    case 'failed':
      return <CircleAlert size={13} />;
    default:
      return <>{number}</>;
  }
}

/** One step of a plan: a row that opens onto its inputs, prompt, result, versions and models. */
export function StepCard(props: StepCardProps) {
  const { s, plan, states, nodesById, statuses, live, busy, view, creditsBalance } = props;
  const { step, index } = s;
  const candidates = step.candidates ?? [];
  const [initiallyOpen] = useState(() => shelfCondition(props));
  const [open, setOpen] = useState(initiallyOpen);
  const [shelfOpen, setShelfOpen] = useState(initiallyOpen);
  const [redoOpen, setRedoOpen] = useState(false);
  const [redoText, setRedoText] = useState(step.prompt ?? '');
  const [reviewCard, setReviewCard] = useState<ModelCard | null>(null);
  const [prepared, setPrepared] = useState<PreparedInputs | null>(null);
  const [preparing, setPreparing] = useState(false);
  const bodyId = useId();
  const promptRef = useRef<HTMLTextAreaElement>(null);
  const toggleRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const area = promptRef.current;
    if (!redoOpen || !area) return;
    area.focus({ preventScroll: true });
    area.setSelectionRange(area.value.length, area.value.length);
    area.closest('form')?.scrollIntoView?.({ block: 'nearest' });
  }, [redoOpen]);

  const chosen = selectedCard(step);
  const local = isLocalCard(chosen);
  const inputs = stepInputs(plan, step, states, nodesById);
  const waiting = inputs.find((input) => input.waitingOn !== null)?.waitingOn ?? null;
  const jobRunning = view === 'running';
  const stepRunning = s.status === 'running';
  const current = s.current;
  const versions = s.versions;
  const showModels = candidates.length > 1 && !stepRunning && !jobRunning;
  const shelfShown = open && shelfOpen;
  const before = inputs.find((input) => input.node?.output_kind === 'image')?.node ?? null;
  const params = current ? readParams(current) : {};
  const tuned = Array.isArray(params.agent_set) ? params.agent_set.filter((name): name is string => typeof name === 'string') : [];
  const undone = current === null && versions.length > 0;
  const stepsAfter = plan.steps.length - index - 1;
  const statusLine = stepStatusLine(s, statuses, live ? live.label : null);
  const count = requestedCount(step.prompt ?? '');

  const runWith = (card: ModelCard | null) => {
    if (card) props.onRun(plan, index, card, step.prompt ?? '', null);
  };
  // The buttons that run the step alone are disabled or go while it runs: the focus goes to the
  // step's own row, which shows the run.
  const runHere = (card: ModelCard | null) => {
    toggleRef.current?.focus();
    runWith(card);
  };
  // Retry and Re-run go once the step runs again: the focus goes to the step's own row, or to the
  // head of the job that runs it.
  const makeAgain = () => {
    if (view !== 'none') return props.onResume();
    toggleRef.current?.focus();
    runWith(chosen);
  };
  const review = (card: ModelCard) => {
    setReviewCard(card);
    setPrepared(null);
    setPreparing(true);
    props
      .onPrepare(plan, index, card, step.prompt ?? '')
      .then(setPrepared, () => setReviewCard(null))
      .finally(() => setPreparing(false));
  };
  const runFromPanel = () => {
    if (!reviewCard || !prepared) return;
    toggleRef.current?.focus();
    props.onRun(plan, index, reviewCard, step.prompt ?? '', prepared);
    setReviewCard(null);
    setShelfOpen(false);
  };
  const undo = () => {
    props.onSelectVersion(step.id, s.currentIndex > 0 ? versions[s.currentIndex - 1]!.id : null);
    props.onUndone();
  };
  const sendRedo = (event: FormEvent) => {
    event.preventDefault();
    const text = redoText.trim();
    props.onRedo(index, text !== '' && text !== (step.prompt ?? '').trim() ? text : '');
    setRedoOpen(false);
  };

  let priceLabel: string | null = null;
  let priceKnown = true;
  if (chosen) {
    const price = cardPrice(chosen, count);
    if (local) priceLabel = 'free';
    else if (creditsBalance !== null && price !== null) priceLabel = creditsLabel(price, creditsBalance);
    else priceLabel = priceText(chosen, count);
    priceKnown = local || price !== null;
  }
  const via = chosen ? viaLabel(chosen.model_id, chosen.provider) : null;
  const modelTitle = chosen
    ? local
      ? 'Runs on this device, free'
      : `${chosen.display_name} via ${chosen.provider}${chosen.price_label ? ` · ${chosen.price_label}` : ''}`
    : '';

  return (
    <li className={`step ${s.status}${open ? ' open' : ''}`}>
      <div className="step-row">
        <button ref={toggleRef} type="button" className="step-toggle" aria-expanded={open} aria-controls={bodyId} onClick={() => setOpen(!open)}>
          <span className="step-mark" aria-hidden="true">
            <StatusMark status={s.status} number={index + 1} />
          </span>
          <span className="step-text">
            <span className="step-title">
              {step.title}
              <ChevronDown size={13} className={open ? 'chev open' : 'chev'} aria-hidden="true" />
            </span>
            {statusLine !== null && <span className="step-sub">{statusLine}</span>}
          </span>
        </button>
        <div className="step-side">
          {chosen && (
            <span className="step-model" title={modelTitle}>
              <ModelMark modelId={chosen.model_id} provider={chosen.provider} size={14} />
              <span className="ellipsis">{local ? 'On this device' : chosen.display_name}</span>
              {via !== null && <span className="step-via">{via}</span>}
              <span className={priceKnown ? 'step-price' : 'step-price unknown'}>{priceLabel ?? 'price not listed'}</span>
            </span>
          )}
          {showModels && (
            <button
              type="button"
              className="btn small models-btn"
              aria-label={`${candidates.length} models: change the model for ${step.title}`}
              aria-expanded={shelfShown}
              title="See the other models for this step, with their prices"
              onClick={() => {
                if (shelfShown) setShelfOpen(false);
                else {
                  setOpen(true);
                  setShelfOpen(true);
                }
              }}
            >
              {candidates.length} models
              <ChevronDown size={12} className={shelfShown ? 'chev open' : 'chev'} aria-hidden="true" />
            </button>
          )}
          {s.status === 'stale' &&
            (jobRunning ? (
              <span className="pill warn">Will re-run</span>
            ) : (
              <button type="button" className="btn small" title="Make this step again from the current versions" disabled={busy || !chosen} onClick={makeAgain}>
                <RefreshCw size={12} aria-hidden="true" />
                Re-run
              </button>
            ))}
          {s.status === 'failed' && !jobRunning && (
            <button type="button" className="btn small" disabled={busy || !chosen} onClick={makeAgain}>
              <RotateCw size={12} aria-hidden="true" />
              Retry
            </button>
          )}
          {current && (
            <button type="button" className="step-thumb" aria-label={`Show the result of ${step.title}`} onClick={() => setOpen(!open)}>
              <NodeThumb node={current} size={34} />
            </button>
          )}
        </div>
      </div>
      {open && (
        <div className="step-body" id={bodyId}>
          {inputs.length > 0 && (
            <div className="uses">
              <span className="uses-label">
                <CornerDownRight size={12} aria-hidden="true" />
                Uses
              </span>
              {inputs.map((input) => (
                <span key={input.reference} className={input.node ? 'use-chip' : 'use-chip waiting'} title={input.label}>
                  {input.node ? (
                    <>
                      <NodeThumb node={input.node} size={22} />
                      {input.label}
                    </>
                  ) : (
                    <>
                      <LoaderCircle size={12} aria-hidden="true" />
                      {input.waitingOn !== null ? `waiting for step ${input.waitingOn}` : input.label}
                    </>
                  )}
                </span>
              ))}
            </div>
          )}
          {!redoOpen && step.prompt && <p className="step-prompt-text">{step.prompt}</p>}
          {current && (
            <div className="result">
              <ResultViewer node={current} before={comparesBefore(step.capability ?? '') ? before : null} />
              <div className="versions">
                {versions.length > 1 && (
                  <div className="version-nav">
                    <button
                      type="button"
                      className="btn icon ghost small"
                      aria-label="Previous version"
                      disabled={busy || s.currentIndex <= 0}
                      onClick={() => props.onSelectVersion(step.id, versions[s.currentIndex - 1]!.id)}
                    >
                      <ChevronLeft size={14} aria-hidden="true" />
                    </button>
                    <span className="version-label" aria-live="polite">
                      Version {s.currentIndex + 1} of {versions.length}
                    </span>
                    <button
                      type="button"
                      className="btn icon ghost small"
                      aria-label="Next version"
                      disabled={busy || s.currentIndex >= versions.length - 1}
                      onClick={() => props.onSelectVersion(step.id, versions[s.currentIndex + 1]!.id)}
                    >
                      <ChevronRight size={14} aria-hidden="true" />
                    </button>
                  </div>
                )}
                {versions.length >= 2 && versions.length <= 6 && (
                  <div className="variants">
                    {versions.map((version, k) => (
                      <button
                        key={version.id}
                        type="button"
                        className={version.id === current.id ? 'variant on' : 'variant'}
                        aria-label={`Use version ${k + 1}`}
                        aria-pressed={version.id === current.id}
                        disabled={busy}
                        onClick={() => props.onSelectVersion(step.id, version.id)}
                      >
                        <NodeThumb node={version} size={34} />
                      </button>
                    ))}
                  </div>
                )}
                <span className="version-actions">
                  <button
                    type="button"
                    className="btn ghost small"
                    title={s.currentIndex > 0 ? `Go back to version ${s.currentIndex}` : 'Take this result out of the plan'}
                    disabled={busy}
                    onClick={undo}
                  >
                    <Undo2 size={13} aria-hidden="true" />
                    Undo
                  </button>
                  <button
                    type="button"
                    className="btn ghost small"
                    disabled={busy}
                    onClick={() => {
                      setRedoText(step.prompt ?? '');
                      setRedoOpen(true);
                    }}
                  >
                    <RotateCw size={13} aria-hidden="true" />
                    Redo…
                  </button>
                </span>
              </div>
              <div className="result-meta">
                <ModelMark modelId={current.model_id ?? ''} provider={current.provider ?? ''} size={16} />
                {current.provider === 'local' ? (
                  <span className="strong">On this device</span>
                ) : (
                  <span className="ellipsis strong" title={current.model_id ?? ''}>
                    {current.model_id}
                  </span>
                )}
                <span className="muted small">
                  {current.provider === 'local' ? 'free' : `via ${current.provider ?? ''}`}
                  {typeof current.duration_ms === 'number' && ` · ${formatDuration(current.duration_ms)}`}
                  {typeof current.cost_usd === 'number' && current.cost_usd !== 0 && ` · ${formatUsd(current.cost_usd)}`}
                </span>
                {tuned.length > 0 && (
                  <span className="agent-badge" title={`Agent tuned: ${tuned.join(', ')}`}>
                    <Sparkles size={10} aria-hidden="true" /> tuned {tuned.length}
                  </span>
                )}
                <span className="spacer" />
                <button type="button" className="btn ghost small" title="Attach this result to your next request" onClick={() => props.onUseAsInput(current)}>
                  <CornerDownRight size={13} aria-hidden="true" />
                  Use next
                </button>
                <button type="button" className="btn ghost small" onClick={() => props.onSave(current)}>
                  <Download size={13} aria-hidden="true" />
                  Save as…
                </button>
              </div>
            </div>
          )}
          {undone && (
            <div className="note">
              <Undo2 size={13} aria-hidden="true" />
              This step's result was undone, so it reads as not yet run.
              <button
                type="button"
                className="btn link small"
                disabled={busy}
                onClick={() => props.onSelectVersion(step.id, versions[versions.length - 1]!.id)}
              >
                Restore version {versions.length}
              </button>
            </div>
          )}
          {redoOpen && (
            <form className="redo" onSubmit={sendRedo}>
              <label className="redo-label" htmlFor={`${bodyId}-prompt`}>
                Change the prompt, then redo this step
              </label>
              <textarea
                id={`${bodyId}-prompt`}
                ref={promptRef}
                className="step-prompt"
                rows={redoText.length > 140 ? 4 : 3}
                value={redoText}
                onChange={(event) => setRedoText(event.target.value)}
                onKeyDown={(event) => {
                  if (event.key === 'Enter' && (event.metaKey || event.ctrlKey)) sendRedo(event);
                }}
              />
              <div className="redo-actions">
                <span className="muted small">{redoNote(stepsAfter)}</span>
                <button type="button" className="btn ghost small" onClick={() => setRedoOpen(false)}>
                  Cancel
                </button>
                <button type="submit" className="btn primary small">
                  <RotateCw size={12} aria-hidden="true" />
                  Redo step {index + 1}
                </button>
              </div>
            </form>
          )}
          {!current && !stepRunning && !shelfOpen && chosen && (
            <div className="step-actions">
              <button
                type="button"
                className="btn small"
                title={waiting !== null ? `Runs after step ${waiting}` : 'Run only this step now'}
                disabled={busy || waiting !== null}
                onClick={() => runHere(chosen)}
              >
                <Play size={12} aria-hidden="true" />
                Run this step
              </button>
              {!local && (
                <button type="button" className="btn ghost small" disabled={busy || waiting !== null} onClick={() => review(chosen)}>
                  <SlidersHorizontal size={13} aria-hidden="true" />
                  Review settings
                </button>
              )}
              {waiting !== null && <span className="muted small">Runs after step {waiting}</span>}
            </div>
          )}
          {shelfOpen && (
            <div className="shelf">
              <div className="shelf-head">
                <span className="section-label">Models for this step</span>
                <button type="button" className="btn ghost small" onClick={() => setShelfOpen(false)}>
                  Done
                </button>
              </div>
              <div className="cards" role="list" aria-label={`Models for ${step.title}`}>
                {candidates.map((card) => (
                  <ShelfCard
                    key={`${card.provider}${card.model_id}`}
                    card={card}
                    chosen={chosen !== null && card.model_id === chosen.model_id && card.provider === chosen.provider}
                    busy={busy}
                    waiting={waiting !== null}
                    onUse={() => props.onSetModel(step.id, card.model_id)}
                    onRun={() => runHere(card)}
                    onReview={() => review(card)}
                    credits={creditsBalance !== null}
                  />
                ))}
              </div>
            </div>
          )}
          {reviewCard && (
            <StepSettingsPanel
              card={reviewCard}
              prepared={prepared}
              loading={preparing}
              running={stepRunning}
              options={inputs.flatMap((input) => (input.node ? [{ node: input.node, label: input.label }] : []))}
              onChange={setPrepared}
              onRun={runFromPanel}
              onClose={() => setReviewCard(null)}
            />
          )}
          {candidates.length === 0 && (
            <div className="note">
              <CircleAlert size={13} aria-hidden="true" />
              No models found for this step. Connect a provider or rephrase the request.
            </div>
          )}
        </div>
      )}
    </li>
  );
}
