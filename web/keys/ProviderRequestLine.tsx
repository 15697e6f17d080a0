import type { MouseEvent } from 'react';
import { openExternal } from '../core/marks/openExternal';
import { PROVIDER_REQUEST_MAILBOX } from '../core/siteAddresses';

const SUBJECT = 'Provider request for Talvo';
const BODY = "Hi Talvo team,\n\nPlease add this provider: \n\nWhat I'd use it for: \n";

const PROVIDER_REQUEST_LINK = `mailto:${PROVIDER_REQUEST_MAILBOX}?subject=${encodeURIComponent(SUBJECT)}&body=${encodeURIComponent(BODY)}`;

/** Invites the user to ask for a provider that is missing; the mail program opens, the page stays. */
export function ProviderRequestLine() {
  const open = (event: MouseEvent) => {
    event.preventDefault();
    openExternal(PROVIDER_REQUEST_LINK).catch(() => undefined);
  };
  return (
    <p className="provider-request muted small">
      Can't find your provider?{' '}
      <a href={PROVIDER_REQUEST_LINK} onClick={open}>
        Reach out to us
      </a>{' '}
      and tell us which one.
    </p>
  );
}
