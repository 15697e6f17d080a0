import {
  ArrowLeft,
  ArrowRight,
  AudioLines,
  Box,
  Check,
  Film,
  Image,
  LoaderCircle,
  MessageSquareText,
  Music,
  RotateCcwClock,
  ShieldCheck,
  Sparkles,
  UserRound,
  type LucideIcon,
} from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { ProviderStatus } from '../providers/keyStatus';
import { track } from '../feedback/analytics';
import { appApi } from '../api/appApi';
import { failureText } from '../bridge/failureText';
import { providerPlaceholders } from '../keys/providerPlaceholders';
import { ProviderGrid } from '../keys/ProviderGrid';
import { ProviderRequestLine } from '../keys/ProviderRequestLine';
import { FlowFrame } from './FlowFrame';
import { markTutorialDue } from './tutorial';
import type { AccountState } from '../bridge/accountRecords';
import './OnboardingScreen.css';

const ONBOARDING_STEPS = ['interests', 'providers', 'how_it_works'] as const;

const INTERESTS: readonly { id: string; label: string; hint: string; icon: LucideIcon }[] = [
  { id: 'images', label: 'Images', hint: 'Generate, edit, upscale', icon: Image },
  { id: 'video', label: 'Video', hint: 'Animate, edit, extend', icon: Film },
  { id: 'voice', label: 'Voice', hint: 'Voiceovers, dubbing', icon: AudioLines },
  { id: 'music', label: 'Music & sound', hint: 'Songs, effects, stems', icon: Music },
  { id: 'avatars', label: 'Avatars & lipsync', hint: 'Make people speak', icon: UserRound },
  { id: '3d', label: '3D', hint: 'Models from images or text', icon: Box },
];

/** Moves and finishing are ignored this long after a move: a double click moves once. */
const STEP_GUARD_MS = 450;

const HOW_CARDS: readonly { icon: LucideIcon; title: string; text: ReactNode }[] = [
  {
    icon: MessageSquareText,
    title: 'Describe what you want',
    text: 'Attach files and ask in plain words. The included agent plans the steps, even ones that chain several models.',
  },
  {
    icon: Sparkles,
    title: 'Pick from the best models',
    text: 'Each step shows the AI model Talvo picked and what it costs. You can swap it, and nothing runs until you say go.',
  },
  {
    icon: RotateCcwClock,
    title: 'Keep every version',
    text: (
      <>
        Every result lands in your timeline <strong>on this device</strong>. Compare, revert, or feed it into the next idea.
      </>
    ),
  },
];

// A preview has no service behind it: no included agent and no Talvo credits, only the user's own keys.
const PREVIEW_PROVIDERS =
  'Preview mode has no included agent and no Talvo credits. Connect fal or Replicate below and the agent plans and runs on your own key.';
const PREVIEW_HOW = 'Attach files and ask in plain words. With fal or Replicate connected, the agent plans the steps, even ones that chain several models.';

const RUNS_ON_OWN_KEYS = "Runs on your own keys cost the provider's price, with no markup from Talvo.";
// Where the keys are kept depends on the mode: in preview they never leave this device.
const KEYS_KEPT = {
  live: `Keys are kept encrypted in your Talvo account, not on this device, and only ever sent to that provider. ${RUNS_ON_OWN_KEYS}`,
  preview: `Keys are kept encrypted in this device's secure storage, and only ever sent to that provider. ${RUNS_ON_OWN_KEYS}`,
} as const;

function firstNameOf(name: string | null | undefined): string | null {
  const first = name?.split(' ')[0];
  return first ? first : null;
}

/** The Talvo credits that fal's status offers, when there are any to spend. */
function freeCredits(providers: readonly ProviderStatus[]): number {
  const balance = providers.find((p) => p.id === 'fal' && p.credits)?.credits?.balance;
  return typeof balance === 'number' && Number.isFinite(balance) && balance > 0 ? balance : 0;
}

/** The providers' records, or null when they cannot be read: the placeholders stay, and the screen works on without them. */
async function readProviders(): Promise<ProviderStatus[] | null> {
  try {
    return await appApi.listProviderStatus();
  } catch {
    return null;
  }
}

/** The guard's clock, read in the handlers of a press: `held` just after a move, `hold` at a move. */
function useStepGuard() {
  const until = useRef(0);
  return useMemo(
    () => ({
      held: () => Date.now() < until.current,
      hold: () => {
        until.current = Date.now() + STEP_GUARD_MS;
      },
    }),
    [],
  );
}

export interface OnboardingScreenProps {
  account: AccountState;
  onDone: () => void;
}

export function OnboardingScreen({ account, onDone }: OnboardingScreenProps) {
  const [step, setStep] = useState(0);
  const [chosen, setChosen] = useState<string[]>([]);
  const [providers, setProviders] = useState<ProviderStatus[]>(providerPlaceholders);
  const [error, setError] = useState<string | null>(null);
  const [finishing, setFinishing] = useState(false);
  const guard = useStepGuard();
  const mounted = useRef(true);

  const reloadProviders = useCallback(
    () =>
      readProviders().then((next) => {
        if (next && mounted.current) setProviders(next);
      }),
    [],
  );

  useEffect(() => {
    mounted.current = true;
    void reloadProviders();
    return () => {
      mounted.current = false;
    };
  }, [reloadProviders]);

  const goTo = (target: number) => {
    if (guard.held()) return;
    guard.hold();
    if (target > step) track('onboarding_step_completed', { step: step + 1, step_name: ONBOARDING_STEPS[step] ?? '' });
    setStep(target);
  };

  const finish = async () => {
    if (guard.held() || finishing) return;
    setFinishing(true);
    try {
      await appApi.completeOnboarding(chosen);
    } catch (failure) {
      setError(failureText(failure));
      setFinishing(false);
      return;
    }
    track('onboarding_step_completed', { step: 3, step_name: 'how_it_works' });
    if (account.user) markTutorialDue(account.user.id);
    onDone();
  };

  const toggle = (id: string) => setChosen((list) => (list.includes(id) ? list.filter((c) => c !== id) : [...list, id]));

  const firstName = firstNameOf(account.user?.name);
  const credits = freeCredits(providers);
  const preview = account.mode === 'preview';
  const errorBox = error !== null && (
    <div className="form-error" role="alert">
      {error}
    </div>
  );
  const back = (target: number) => (
    <button type="button" className="btn ghost" onClick={() => goTo(target)}>
      <ArrowLeft size={14} /> Back
    </button>
  );

  function interestsStep() {
    return (
      <section className="onboard-step" key="interests">
        <h1 tabIndex={-1}>
          {firstName ? `Welcome, ${firstName}. ` : 'Welcome. '}
          <span className="onboard-ask">What will you make?</span>
        </h1>
        <p className="muted">Pick everything that fits. Talvo uses it to suggest the right models first.</p>
        <div className="interest-grid">
          {INTERESTS.map(({ id, label, hint, icon: Icon }) => {
            const on = chosen.includes(id);
            return (
              <button key={id} type="button" className={`interest${on ? ' on' : ''}`} aria-pressed={on} onClick={() => toggle(id)}>
                <span className="interest-icon">
                  <Icon size={18} />
                </span>
                <span className="interest-text">
                  <strong>{label}</strong>
                  <span className="small muted">{hint}</span>
                </span>
                <span className="interest-check">{on && <Check size={12} strokeWidth={3} />}</span>
              </button>
            );
          })}
        </div>
        <div className="onboard-actions">
          <span />
          <button type="button" className="btn primary big" onClick={() => goTo(1)}>
            {chosen.length > 0 ? 'Continue' : 'Skip'} <ArrowRight size={15} />
          </button>
        </div>
      </section>
    );
  }

  function providersStep() {
    return (
      <section className="onboard-step" key="providers">
        <h1 tabIndex={-1}>{preview ? 'Connect a provider' : 'Nothing to set up'}</h1>
        <p className="muted">
          {preview
            ? PREVIEW_PROVIDERS
            : credits > 0
              ? `You have ${credits.toLocaleString()} free Talvo credits, so you can start making things right away. No AI accounts or keys needed.`
              : 'Talvo runs the AI models for you, so you can start making things right away. No AI accounts or keys needed.'}
        </p>
        <details className="own-keys" open={preview || undefined}>
          <summary>
            {preview ? 'Your keys for fal, Replicate, OpenAI and others' : 'Already pay for fal, Replicate, OpenAI or others? Use your own keys (optional)'}
          </summary>
          <div className="own-keys-body">
            <ProviderGrid providers={providers} mode="onboarding" onChanged={reloadProviders} />
            <ProviderRequestLine />
            <p className="assure small">
              <ShieldCheck size={14} />
              <span>{KEYS_KEPT[account.mode]}</span>
            </p>
          </div>
        </details>
        {errorBox}
        <div className="onboard-actions">
          {back(0)}
          <button type="button" className="btn primary big" onClick={() => goTo(2)}>
            Continue <ArrowRight size={15} />
          </button>
        </div>
      </section>
    );
  }

  function howStep() {
    return (
      <section className="onboard-step" key="how_it_works">
        <h1 tabIndex={-1}>How Talvo works</h1>
        <p className="muted">Three things to know, then you're ready.</p>
        <div className="how">
          {HOW_CARDS.map(({ icon: Icon, title, text }) => (
            <div className="how-card" key={title}>
              <span className="how-icon">
                <Icon size={18} />
              </span>
              <strong>{title}</strong>
              <p className="small muted">{preview && title === HOW_CARDS[0]!.title ? PREVIEW_HOW : text}</p>
            </div>
          ))}
        </div>
        {errorBox}
        <div className="onboard-actions">
          {back(1)}
          <button type="button" className="btn primary big" disabled={finishing} onClick={() => void finish()}>
            {finishing && <LoaderCircle size={15} className="spin" />}
            Open Talvo <ArrowRight size={15} />
          </button>
        </div>
      </section>
    );
  }

  // Each step, and the screen on arrival, starts the reading at its heading.
  const screen = useRef<HTMLDivElement>(null);
  useEffect(() => {
    screen.current?.querySelector<HTMLElement>('.onboard-step h1')?.focus();
  }, [step]);

  return (
    <FlowFrame step={1} preview={preview}>
      <div className="onboard" data-screen="onboarding" ref={screen}>
        <div className="onboard-progress" aria-hidden="true">
          {ONBOARDING_STEPS.map((name, index) => (
            <span key={name} className={index <= step ? 'on' : undefined} />
          ))}
        </div>
        {step === 0 ? interestsStep() : step === 1 ? providersStep() : howStep()}
      </div>
    </FlowFrame>
  );
}
