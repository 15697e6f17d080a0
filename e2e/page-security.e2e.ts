// The app's page runs only its own scripts: its content-security policy, in a real browser.
import { expect, test } from 'vitest';
import { useTalvoSession } from './session';

const session = useTalvoSession();

test('the page refuses inline script and plain-http outside connections, and keeps WebAssembly and blob media', async () => {
  const page = await session.browser.newPage();
  await page.goto(session.server.url);
  await page.locator('.splash, [data-screen]').first().waitFor();

  const outcome = await page.evaluate(async () => {
    const violated = (directive: string) =>
      new Promise<string>((resolve) =>
        document.addEventListener('securitypolicyviolation', (e) => {
          if (e.effectiveDirective === directive) resolve(e.blockedURI);
        }),
      );
    const inlineRefused = violated('script-src-elem');
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true';
    document.body.append(script);

    const connectRefused = violated('connect-src');
    const outside = await fetch('http://outside.invalid/').then(
      () => 'fetched',
      () => 'refused',
    );

    const emptyModule = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);
    const wasm = await WebAssembly.instantiate(emptyModule).then(
      () => 'instantiated',
      (e: unknown) => String(e),
    );

    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 2;
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve));
    const image = await new Promise<string>((resolve) => {
      const img = new Image();
      img.onload = () => resolve('shown');
      img.onerror = () => resolve('refused');
      img.src = URL.createObjectURL(blob!);
    });

    return {
      inline: (await inlineRefused, (window as unknown as { __inlineRan?: boolean }).__inlineRan ?? false),
      outside,
      connectBlocked: await connectRefused,
      wasm,
      image,
    };
  });

  expect(outcome).toEqual({
    inline: false,
    outside: 'refused',
    connectBlocked: 'http://outside.invalid/',
    wasm: 'instantiated',
    image: 'shown',
  });
  await page.close();
});
