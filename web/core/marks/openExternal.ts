// The one way a view opens an outside address: the shell hands it to the system's default
// handler, so the web view itself never leaves the app.

let opener: Promise<typeof import('../services/opener')> | null = null;

export async function openExternal(url: string): Promise<void> {
  opener ??= import('../services/opener').catch((failure: unknown) => {
    opener = null;
    throw failure;
  });
  const { openUrl } = await opener;
  await openUrl(url);
}

/** The address when it is an http(s) address, else null; for addresses that come from outside. */
export function webAddress(text: string | null | undefined): string | null {
  if (!text) return null;
  try {
    const url = new URL(text);
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}
