import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { credentialStore, forgetServeCredentials, hasServeCredential, serveCredentials, serveSecrets } from './serveCredentials';

const start = `${window.location.pathname}${window.location.search}${window.location.hash}`;

beforeEach(() => {
  sessionStorage.clear();
  forgetServeCredentials();
});
afterEach(() => {
  forgetServeCredentials();
  window.history.replaceState(null, '', start);
  sessionStorage.clear();
});

/** What the page would be seen to hold after loading this address. */
function load(address: string) {
  window.history.replaceState(null, '', address);
  forgetServeCredentials();
  return serveCredentials();
}

describe('serveCredentials', () => {
  it('takes the printed token out of the address at once, keeping the rest, and keeps it nowhere', () => {
    expect(load('/?token=printed&invite=ABC#welcome')).toEqual({ launch: 'printed', ticket: null });
    expect(`${window.location.pathname}${window.location.search}${window.location.hash}`).toBe('/?invite=ABC#welcome');
    expect(Object.values({ ...sessionStorage })).not.toContain('printed');
    expect(load('/?token=printed')).toMatchObject({ launch: 'printed' });
    expect(`${window.location.pathname}${window.location.search}`).toBe('/');
  });

  it('keeps the run ticket for a reload and lets the printed token go', () => {
    load('/?token=printed');
    expect(serveSecrets()).toEqual(['printed']);
    credentialStore.keepTicket('ticket');
    expect(serveCredentials()).toEqual({ launch: null, ticket: 'ticket' });
    expect({ ...sessionStorage }).toEqual({ 'talvo:serve-ticket': 'ticket' });
    expect(serveSecrets()).toEqual(['ticket']);
    // A reload: the address holds nothing, the tab's storage the ticket.
    expect(load('/')).toEqual({ launch: null, ticket: 'ticket' });
    expect(hasServeCredential()).toBe(true);
  });

  it('lets a printed address start afresh, and drops the token older builds kept', () => {
    sessionStorage.setItem('talvo:serve-ticket', 'old ticket');
    sessionStorage.setItem('talvo:serve-token', 'old token');
    expect(load('/?token=printed')).toEqual({ launch: 'printed', ticket: null });
    expect({ ...sessionStorage }).toEqual({});
    expect(load('/')).toEqual({ launch: null, ticket: null });
    expect(hasServeCredential()).toBe(false);
  });
});
