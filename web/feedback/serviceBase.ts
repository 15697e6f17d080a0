// The maker's service the page posts to: the one base the native side uses, asked once.
import { askText } from '../core/build';

let base: Promise<string> | null = null;

function serviceBase(): Promise<string> {
  base ??= askText('service_base');
  return base;
}

/** The address of a path on the maker's service, or null when no service is used. */
export async function serviceEndpoint(path: string): Promise<string | null> {
  const found = await serviceBase();
  return found === '' ? null : `${found}${path}`;
}

/** Forgets the base asked for; for tests. */
export function forgetServiceBase(): void {
  base = null;
}
