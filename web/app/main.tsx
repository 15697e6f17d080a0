import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { connectWebApi } from '../api/appApi';
import { startAnalytics } from '../feedback/analytics';
import { requestAccountStateEarly } from './AccountRouter';
import { App } from './App';
import { captureInvite } from '../core/invite';
import { keepKeysTypedBeforeClick } from '../core/keyBeforeClick';
import { watchMotion } from '../core/motion';
import '../core/styles.css';

// The views reach the API object through the facade; it loads in its own chunk on first use.
connectWebApi(() => import('./webApi').then((module) => module.webApi));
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
