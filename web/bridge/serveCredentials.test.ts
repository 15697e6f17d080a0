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
    expect(load('/?token=printed&invite=ABC#welcome')).toEqual({ launch: 'printed', ticket: null, key: null });
    expect(`${window.location.pathname}${window.location.search}${window.location.hash}`).toBe('/?invite=ABC#welcome');
    expect(Object.values({ ...sessionStorage })).not.toContain('printed');
    expect(load('/?token=printed')).toMatchObject({ launch: 'printed' });
    expect(`${window.location.pathname}${window.location.search}`).toBe('/');
  });

  it('keeps the run ticket for a reload and the reconnect key in memory only', () => {
    load('/?token=printed');
    credentialStore.keepTicket('ticket');
    credentialStore.keepKey('key');
    expect(serveCredentials()).toEqual({ launch: null, ticket: 'ticket', key: 'key' });
    expect({ ...sessionStorage }).toEqual({ 'talvo:serve-ticket': 'ticket' });
    expect(serveSecrets()).toEqual(['ticket', 'key']);
    // A reload: the address holds nothing, the tab's storage the ticket.
    expect(load('/')).toEqual({ launch: null, ticket: 'ticket', key: null });
    expect(hasServeCredential()).toBe(true);
  });

  it('lets a printed address start afresh, and drops the token older builds kept', () => {
    sessionStorage.setItem('talvo:serve-ticket', 'old ticket');
    sessionStorage.setItem('talvo:serve-token', 'old token');
    expect(load('/?token=printed')).toEqual({ launch: 'printed', ticket: null, key: null });
    expect({ ...sessionStorage }).toEqual({});
    expect(load('/')).toEqual({ launch: null, ticket: null, key: null });
    expect(hasServeCredential()).toBe(false);
  });
});
