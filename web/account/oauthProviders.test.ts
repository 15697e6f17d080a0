import { expect, test } from 'vitest';
import { oauthLabel, orderOAuthProviders } from './oauthProviders';

const WINDOWS = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Safari/537.36';
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15';
const IPHONE = 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148';
const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)';
const ANDROID_TABLET = 'Mozilla/5.0 (Linux; Android 14; iPad-like Tablet) AppleWebKit/537.36 (KHTML, like Gecko)';

test.each([
  ['Windows', ['apple', 'github', 'google'], WINDOWS, ['google', 'github', 'apple']],
  ['Linux', ['apple', 'github', 'google'], LINUX, ['google', 'github', 'apple']],
  ['no user agent', ['apple', 'github', 'google'], '', ['google', 'github', 'apple']],
  ['iPhone', ['apple', 'github', 'google'], IPHONE, ['apple', 'google', 'github']],
  ['Mac, lower case', ['github', 'google', 'apple'], MAC.toLowerCase(), ['apple', 'google', 'github']],
  ['Android naming an iPad', ['google', 'apple'], ANDROID_TABLET, ['google', 'apple']],
  ['unknown ids keep the service order', ['zeta', 'apple', 'alpha', 'google'], WINDOWS, ['google', 'zeta', 'alpha', 'apple']],
  ['duplicates stay', ['github', 'google', 'github'], LINUX, ['google', 'github', 'github']],
  ['a single apple', ['apple'], WINDOWS, ['apple']],
])('%s', (_name, providers, userAgent, expected) => {
  const given = [...providers];
  expect(orderOAuthProviders(providers, userAgent)).toEqual(expected);
  expect(providers).toEqual(given);
});

test('labels: the known providers by name, others by their id', () => {
  expect(['google', 'github', 'apple', 'zeta', 'constructor'].map(oauthLabel)).toEqual(['Google', 'GitHub', 'Apple', 'zeta', 'constructor']);
});
