import { ArrowLeft, ArrowRight, KeyRound, LoaderCircle, Mail } from 'lucide-react';
import { useEffect, useState, type FormEvent, type InputHTMLAttributes, type ReactNode } from 'react';
import { appApi } from '../api/appApi';
import { failureText } from '../bridge/failureText';
import { HelpDialog } from '../feedback/HelpDialog';
import { BrandMark } from '../core/marks/BrandMark';
import { openExternal, webAddress } from '../core/marks/openExternal';
import { BrandPanel } from './BrandPanel';
import { CodeInput, CODE_LENGTH } from './CodeInput';
import { FlowFrame } from './FlowFrame';
import { oauthLabel, orderOAuthProviders } from './oauthProviders';
import { rememberSignInMethod } from './signInMethod';
import type { AccountState } from '../bridge/accountRecords';
import { useActionRunner } from './useActionRunner';
import './SignInScreen.css';

const RESEND_PAUSE_S = 30;
const BROWSER_RETURN_MS = 6000;

const OWN_ACTIONS = new Set(['email', 'verify', 'review']);
const FORM_ERROR_ID = 'sign-in-error';
const CODES_NOT_OFFERED = "Email codes aren't available yet. Reviewing the app? Enter the review code from the notes.";
const BROWSER_DID_NOT_FINISH = "Sign-in didn't finish in the browser. Try again, or choose another way to sign in.";

type View = 'email' | 'code' | 'review';

export interface SignInScreenProps {
  account: AccountState;
  onSignedIn: () => void;
  onConfigStale: () => void;
}

// The legal pages come from the service's configuration: only web addresses are opened.
function openLegal(address: string) {
  const url = webAddress(address);
  if (url) openExternal(url).catch(() => undefined);
}

/** A labelled field with its icon in front. */
function IconField({ label, icon, ...input }: { label: string; icon: ReactNode; id: string } & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <>
      <label className="field-label" htmlFor={input.id}>
        {label}
      </label>
      <div className="input-wrap big">
        {icon}
        <input {...input} />
      </div>
    </>
  );
}

export function SignInScreen({ account, onSignedIn, onConfigStale }: SignInScreenProps) {
  const { config } = account;
  const preview = account.mode === 'preview';
  const [email, setEmail] = useState('');
  const [view, setView] = useState<View>('email');
  const [reviewCode, setReviewCode] = useState('');
  const [code, setCode] = useState('');
  const [rejected, setRejected] = useState(0);
  const [resendIn, setResendIn] = useState(0);
  const [helpOpen, setHelpOpen] = useState(false);
  const { busy, error, setError, runAction, abandonAction } = useActionRunner();
  const browserWaiting = busy !== null && !OWN_ACTIONS.has(busy);
  const address = email.trim();

  useEffect(() => {
    if (resendIn <= 0) return;
    const timer = window.setTimeout(() => setResendIn((n) => Math.max(0, n - 1)), 1000);
    return () => window.clearTimeout(timer);
  }, [resendIn]);

  // The browser sign-in is given up only some seconds after the user came back without it.
  useEffect(() => {
    if (!browserWaiting) return;
    let timer: number | undefined;
    const cancel = () => {
      if (timer !== undefined) window.clearTimeout(timer);
      timer = undefined;
    };
    const returned = () => {
      if (document.visibilityState !== 'visible') return;
      cancel();
      timer = window.setTimeout(() => abandonAction(BROWSER_DID_NOT_FINISH), BROWSER_RETURN_MS);
    };
    const visibility = () => (document.visibilityState === 'visible' ? returned() : cancel());
    window.addEventListener('focus', returned);
    document.addEventListener('visibilitychange', visibility);
    return () => {
      cancel();
      window.removeEventListener('focus', returned);
      document.removeEventListener('visibilitychange', visibility);
    };
  }, [browserWaiting, abandonAction]);

  const sendCode = () =>
    runAction('email', async () => {
      if (view === 'email') rememberSignInMethod('email');
      try {
        await appApi.sendCode(address);
      } catch (failure) {
        if (!/not available/i.test(failureText(failure))) throw failure;
        setView('review');
        onConfigStale();
        throw new Error(CODES_NOT_OFFERED, { cause: failure });
      }
      setView('code');
      setCode('');
      setResendIn(RESEND_PAUSE_S);
    });

  const verify = (digits: string) =>
    runAction('verify', async () => {
      try {
        await appApi.verifyCode(address, digits);
      } catch (failure) {
        setRejected((count) => count + 1);
        throw failure;
      }
      onSignedIn();
    });

  const reviewSignIn = () =>
    runAction('review', async () => {
      rememberSignInMethod('review');
      await appApi.reviewSignIn(address, reviewCode);
      onSignedIn();
    });

  const browserSignIn = (provider: string) =>
    runAction(provider, async () => {
      rememberSignInMethod(provider);
      await appApi.oauth(provider);
      onSignedIn();
    });

  const leaveTo = (next: View) => {
    if (browserWaiting) abandonAction(null);
    else setError(null);
    setView(next);
  };

  const submitEmail = (event: FormEvent) => {
    event.preventDefault();
    if (address) void sendCode();
  };

  const submitReview = (event: FormEvent) => {
    event.preventDefault();
    if (address && reviewCode.trim() && busy === null) void reviewSignIn();
  };

  const spinner = <LoaderCircle size={16} className="spin" />;
  const ownBusy = busy !== null && !browserWaiting;

  function emailView() {
    const providers = orderOAuthProviders(config.oauth_providers);
    return (
      <>
        <div className="auth-head">
          <h1>Sign in to Talvo</h1>
          <p className="muted">New here? The same steps create your account.</p>
        </div>
        {providers.length > 0 && (
          <div className="oauth-list">
            {providers.map((id, index) => (
              <button
                key={`${id}-${index}`}
                type="button"
                className={`btn oauth${id === 'apple' && index === 0 ? ' apple' : ''}`}
                disabled={busy !== null}
                onClick={() => void browserSignIn(id)}
              >
                {busy === id ? spinner : <BrandMark id={id} size={17} />}
                {`Continue with ${oauthLabel(id)}`}
              </button>
            ))}
          </div>
        )}
        {browserWaiting && (
          <p className="auth-wait" role="status">
            Finish signing in in your browser, then come back here.{' '}
            <button type="button" className="btn link small" onClick={() => abandonAction(null)}>
              Cancel
            </button>
          </p>
        )}
        {providers.length === 0 && !config.email_enabled && (
          <div className="form-error" role="alert">
            Sign-in isn't available yet. Please check back soon.
          </div>
        )}
        {providers.length > 0 && config.email_enabled && (
          <div className="auth-or">
            <span>or</span>
          </div>
        )}
        {config.email_enabled && (
          <form className="email-form" onSubmit={submitEmail}>
            <IconField
              label="Email"
              icon={<Mail size={16} />}
              id="email"
              type="email"
              autoComplete="email"
              placeholder="you@example.com"
              autoFocus
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
            <button type="submit" className="btn primary big full" disabled={!address || ownBusy}>
              Continue with email {busy === 'email' ? spinner : <ArrowRight size={16} />}
            </button>
          </form>
        )}
        <button type="button" className="btn link small auth-alt" disabled={ownBusy} onClick={() => leaveTo('review')}>
          Have a review code?
        </button>
      </>
    );
  }

  function codeView() {
    return (
      <>
        <button type="button" className="btn link small back" onClick={() => leaveTo('email')}>
          <ArrowLeft size={14} /> Use a different email
        </button>
        <div className="auth-head">
          <h1>Check your email</h1>
          <p className="muted">
            We sent a 6-digit code to <strong className="text-strong">{address}</strong>. It expires in 10 minutes.
          </p>
        </div>
        {preview && <p className="preview-hint">Preview mode: any 6 digits will sign you in.</p>}
        <CodeInput
          value={code}
          onChange={setCode}
          onComplete={(digits) => void verify(digits)}
          disabled={busy === 'verify'}
          rejected={rejected}
          errorId={error !== null ? FORM_ERROR_ID : undefined}
        />
        <button type="button" className="btn primary big full" disabled={code.length !== CODE_LENGTH || busy !== null} onClick={() => void verify(code)}>
          {busy === 'verify' && spinner}
          Verify and continue
        </button>
        <p className="auth-resend muted">
          Didn't get it?{' '}
          <button type="button" className="btn link small" disabled={resendIn > 0 || busy !== null} onClick={() => void sendCode()}>
            {resendIn > 0 ? `Resend in ${resendIn}s` : 'Resend code'}
          </button>
        </p>
      </>
    );
  }

  function reviewView() {
    return (
      <>
        <button type="button" className="btn link small back" onClick={() => leaveTo('email')}>
          <ArrowLeft size={14} /> Back
        </button>
        <div className="auth-head">
          <h1>Review sign-in</h1>
          <p className="muted">For App Store and Google Play review. Enter the email and code from the review notes.</p>
        </div>
        <form className="review-form" onSubmit={submitReview}>
          <IconField
            label="Email"
            icon={<Mail size={16} />}
            id="review-email"
            type="email"
            autoComplete="username"
            autoFocus
            value={email}
            onChange={(e) => setEmail(e.target.value)}
          />
          <IconField
            label="Review code"
            icon={<KeyRound size={16} />}
            id="review-code"
            type="password"
            autoComplete="current-password"
            value={reviewCode}
            onChange={(e) => setReviewCode(e.target.value)}
          />
          <button type="submit" className="btn primary big full" disabled={!address || !reviewCode.trim() || busy !== null}>
            Sign in {busy === 'review' ? spinner : <ArrowRight size={16} />}
          </button>
        </form>
      </>
    );
  }

  return (
    <FlowFrame step={0} preview={preview}>
      <div className="auth" data-screen="sign-in">
        <BrandPanel preview={preview} />
        <section className="auth-form">
          {view === 'email' ? emailView() : view === 'code' ? codeView() : reviewView()}
          {error !== null && (
            <div className="form-error" role="alert" id={FORM_ERROR_ID}>
              {error}
            </div>
          )}
          <div className="auth-foot">
            <button type="button" className="btn link small" onClick={() => setHelpOpen(true)}>
              Trouble signing in? Message us
            </button>
            <p className="auth-legal">
              By continuing you agree to the{' '}
              <button type="button" className="btn link" onClick={() => openLegal(config.terms_url)}>
                Terms
              </button>{' '}
              and{' '}
              <button type="button" className="btn link" onClick={() => openLegal(config.privacy_url)}>
                Privacy Policy
              </button>
              .
            </p>
          </div>
        </section>
      </div>
      {helpOpen && <HelpDialog email={null} context={{ category: 'sign-in', error }} onClose={() => setHelpOpen(false)} />}
    </FlowFrame>
  );
}
