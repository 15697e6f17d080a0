import { Check } from 'lucide-react';
import { Fragment, type ReactNode } from 'react';
import { LogoMark } from './LogoMark';
import './FlowFrame.css';

const SIGN_IN_STEPS = ['Sign in', 'Set up'] as const;

const PREVIEW_TIP =
  'No account service is configured yet, so signing in is simulated on this device. There is no included agent or Talvo credits: connect fal or Replicate and models run on your own key.';

/** The frame of the sign-in and set-up steps: brand, step list and the preview badge. */
export function FlowFrame({ step, preview, children }: { step: 0 | 1; preview: boolean; children: ReactNode }) {
  return (
    <div className="flow">
      <header className="flow-top">
        <div className="flow-brand">
          <span className="logo-mark">
            <LogoMark size={15} />
          </span>
          <span className="rail-title">Talvo</span>
        </div>
        <ol className="flow-steps" aria-label="Setup progress">
          {SIGN_IN_STEPS.map((label, index) => {
            const state = index < step ? 'done' : index === step ? 'current' : '';
            return (
              <Fragment key={label}>
                {index > 0 && <li className="flow-line" aria-hidden="true" />}
                <li className={state} aria-current={index === step ? 'step' : undefined}>
                  <span className="flow-dot">{index < step ? <Check size={11} strokeWidth={3} /> : index + 1}</span>
                  <span className="flow-label">{label}</span>
                </li>
              </Fragment>
            );
          })}
        </ol>
        <div className="flow-top-right">
          {preview && (
            <span className="preview-badge" title={PREVIEW_TIP}>
              Preview mode
            </span>
          )}
        </div>
      </header>
      <main className="flow-main">{children}</main>
    </div>
  );
}
