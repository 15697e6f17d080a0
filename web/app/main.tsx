import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { connectWebApi } from '../api/appApi';
import { serveCredentials } from '../bridge/serveCredentials';
import { startAnalytics } from '../feedback/analytics';
import { loadWorkspace, requestAccountStateEarly } from './AccountRouter';
import { App } from './App';
import { captureInvite } from '../core/invite';
import { keepKeysTypedBeforeClick } from '../core/keyBeforeClick';
import { watchMotion } from '../core/motion';
import '../core/styles.css';

// Before anything else reads or reports the address: a printed token leaves it at once.
serveCredentials();

// The views reach the API object through the facade; it loads in its own chunk on first use.
const loadWebApi = () => import('./webApi');
connectWebApi(() => loadWebApi().then((module) => module.startWebApi()));
captureInvite();
watchMotion();
keepKeysTypedBeforeClick();
requestAccountStateEarly();
startAnalytics();

const root = document.getElementById('root');
if (root) {
  const reactRoot = createRoot(root);
  // Rendered at once, so the first frame the web view paints already holds the splash.
  flushSync(() =>
    reactRoot.render(
      <StrictMode>
        <App />
      </StrictMode>,
    ),
  );
}

// What the signed-in screens need loads once the first screen is drawn and the page is idle, so
// the sign-in screen waits for none of it and the workspace finds it at hand.
const whenIdle = (task: () => void) => (typeof requestIdleCallback === 'function' ? requestIdleCallback(task, { timeout: 2000 }) : setTimeout(task, 0));
whenIdle(() => {
  loadWorkspace().catch(() => undefined);
  loadWebApi()
    .then((module) => module.loadPageServices())
    .catch(() => undefined);
});
