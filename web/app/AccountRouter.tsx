import { useCallback, useEffect, useRef, useState } from 'react';
import { LogoMark } from '../account/LogoMark';
import { OnboardingScreen } from '../account/OnboardingScreen';
import { SignInScreen } from '../account/SignInScreen';
import { SIGN_IN_METHOD_KEY, takeSignInMethod } from '../account/signInMethod';
import type { AccountState } from '../bridge/accountRecords';
import '../workspace/stylesheets';
import { appApi } from '../api/appApi';
import { failureText } from '../bridge/failureText';
import { identifyUser, resetAnalytics, track } from '../feedback/analytics';
import { useTheme } from '../core/theme';

export const PREVIEW_RELOAD_MS = 5000;

/** The workspace's chunk, and all it draws: the sign-in screens need none of it. */
export const loadWorkspace = () => import('../workspace/Workspace');

type WorkspaceView = Awaited<ReturnType<typeof loadWorkspace>>['Workspace'];

/** The workspace once its chunk is loaded, asked for when `wanted`; a failed load can be tried again. */
function useWorkspaceView(wanted: boolean) {
  const [view, setView] = useState<WorkspaceView | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    if (!wanted || view) return;
    let live = true;
    loadWorkspace().then(
      (module) => live && setView(() => module.Workspace),
      (reason: unknown) => live && setFailure(failureText(reason)),
    );
    return () => {
      live = false;
    };
  }, [wanted, view, attempt]);
  const retry = useCallback(() => {
    setFailure(null);
    setAttempt((count) => count + 1);
  }, []);
  return { view, failure, retry };
}
export { SIGN_IN_METHOD_KEY };

// The start-up request, sent before the first render and taken by the router's first load.
let startRequest: Promise<AccountState> | null = null;

/** Asks for the account state as the page starts, so the answer is on its way while the views are built. */
export function requestAccountStateEarly(): void {
  if (startRequest) return;
  startRequest = appApi.accountState();
  // The router reports a failure when it takes the request.
  startRequest.catch(() => undefined);
}

function takeAccountState(): Promise<AccountState> {
  const request = startRequest ?? appApi.accountState();
  startRequest = null;
  return request;
}

/** Shows the splash, sign-in, onboarding or workspace screen from the account state. */
export function AccountRouter() {
  useTheme();
  const [account, setAccount] = useState<AccountState | null>(null);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(() => {
    takeAccountState().then(
      (next) => {
        setAccount(next);
        setError(null);
      },
      (failure: unknown) => setError(failureText(failure)),
    );
  }, []);

  const opened = useRef(false);
  useEffect(() => {
    if (!opened.current) track('app_opened');
    opened.current = true;
    load();
  }, [load]);

  const userId = account?.user?.id ?? '';
  useEffect(() => {
    if (!userId) return;
    identifyUser(userId);
    // The sign-in screen leaves the method it started; it is taken once the user arrives.
    const method = takeSignInMethod();
    if (method !== null) track('sign_in_completed', { method });
  }, [userId]);

  const signedIn = account?.user != null;
  const workspace = useWorkspaceView(signedIn && account?.onboarding.done === true);
  useEffect(() => {
    if (!signedIn) return;
    // A focus is a return to the window only after it lost the focus: the window's first focus
    // at start-up would ask for the state that was just loaded.
    let away = false;
    const left = () => {
      away = true;
    };
    const returned = () => {
      if (!away) return;
      away = false;
      load();
    };
    window.addEventListener('blur', left);
    window.addEventListener('focus', returned);
    return () => {
      window.removeEventListener('blur', left);
      window.removeEventListener('focus', returned);
    };
  }, [signedIn, load]);

  const waitingInPreview = account?.mode === 'preview' && !signedIn;
  useEffect(() => {
    if (!waitingInPreview) return;
    const timer = window.setInterval(load, PREVIEW_RELOAD_MS);
    return () => window.clearInterval(timer);
  }, [waitingInPreview, load]);

  const signOut = useCallback(() => {
    appApi
      .signOut()
      .catch(() => undefined)
      .then(() => {
        resetAnalytics();
        load();
      });
  }, [load]);

  if (!account) return <Splash error={error} onRetry={load} />;
  if (!account.user) return <SignInScreen account={account} onSignedIn={load} onConfigStale={load} />;
  if (!account.onboarding.done) return <OnboardingScreen account={account} onDone={load} />;
  const Workspace = workspace.view;
  if (!Workspace) return <Splash error={workspace.failure} onRetry={workspace.retry} />;
  return <Workspace account={account} onAccountChange={load} onSignOut={signOut} />;
}

function Splash({ error, onRetry }: { error: string | null; onRetry: () => void }) {
  return (
    <div className="splash">
      <div className="logo-mark big pulse">
        <LogoMark size={24} />
      </div>
      {error !== null && (
        <div className="splash-error" role="alert">
          <p>{error}</p>
          <button type="button" className="btn" onClick={onRetry}>
            Try again
          </button>
        </div>
      )}
    </div>
  );
}
