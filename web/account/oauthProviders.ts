const OAUTH_LABELS: Readonly<Record<string, string>> = {
  google: 'Google',
  github: 'GitHub',
  apple: 'Apple',
};

export function oauthLabel(id: string): string {
  return Object.hasOwn(OAUTH_LABELS, id) ? (OAUTH_LABELS[id] ?? id) : id;
}

function defaultUserAgent(): string {
  return typeof navigator === 'undefined' ? '' : (navigator.userAgent ?? '');
}

/** Button order: the device's own provider first (Apple on Apple devices, else Google), Apple last elsewhere. */
export function orderOAuthProviders(providers: readonly string[], userAgent: string = defaultUserAgent()): string[] {
  const apple = /iPhone|iPad|iPod|Macintosh/i.test(userAgent) && !/Android/i.test(userAgent);
  const rank = (id: string) => {
    if (id === 'apple') return apple ? 0 : 3;
    if (id === 'google') return apple ? 1 : 0;
    return 2;
  };
  // Array.prototype.sort is stable, so equal ranks keep the service's order.
  return [...providers].sort((a, b) => rank(a) - rank(b));
}
