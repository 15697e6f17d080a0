import { beforeEach, expect, test } from 'vitest';
import { CreditsError, setCreditsSender, type CreditsReply } from '../providers/credits';
import { claimInvite, inviteInfo, normaliseInviteCode } from './invites';

let sent: string[];
let replies: ((query: string) => CreditsReply | Promise<CreditsReply>)[];

beforeEach(() => {
  sent = [];
  replies = [];
  setCreditsSender(async (op, query, body) => {
    sent.push(`${op} ${query} ${JSON.stringify(body)}`);
    const next = replies.shift();
    if (!next) throw new Error('unexpected request');
    return next(query);
  });
});

const reply =
  (body: unknown, status = 200) =>
  () => ({ status, body });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

test.each([
  ['  abcd-2345 ', 'ABCD2345'],
  ['straße', 'STRASSE'],
  ['ABCDEFGHIJKLMNOPQRST', 'ABCDEFGHIJKL'],
  ['a1 b2 c3 d4 e5 f6 g7', 'A1B2C3D4E5F6'],
  ['--!!..', 'X'],
  ['', 'X'],
  ['émile', 'MILE'],
])('normaliseInviteCode(%j) is %s', (typed, code) => {
  expect(normaliseInviteCode(typed)).toBe(code);
});

const REFERRAL = {
  code: 'ADA2024',
  link: 'https://talvo.app/invite/ADA2024',
  inviter_credits: 50,
  friend_credits: '25',
  monthly_cap: true,
  invited: '3',
  rewarded: 'three',
  left_this_month: null,
  invited_by: 'pending',
};

test('the invite record reads counts as numbers and asks with the referral query', async () => {
  replies.push(reply({ enabled: true, referral: REFERRAL }));
  expect(await inviteInfo()).toEqual({
    code: 'ADA2024',
    link: 'https://talvo.app/invite/ADA2024',
    inviter_credits: 50,
    friend_credits: 25,
    monthly_cap: 1,
    invited: 3,
    rewarded: 0,
    earned: 0,
    left_this_month: 0,
    invited_by: 'pending',
  });
  expect(sent).toEqual(['status ?referral=1 null']);
});

test.each([
  ['a numeric code', { referral: { ...REFERRAL, code: 1234 } }, 200],
  ['no link', { referral: { ...REFERRAL, link: undefined } }, 200],
  ['no referral', { enabled: true }, 200],
  ['a list body', [REFERRAL], 200],
  ['a refused request', { error: 'Nope' }, 403],
])('the invite record is null for %s', async (_, body, status) => {
  replies.push(reply(body, status));
  expect(await inviteInfo()).toBeNull();
});

test('the invite record is null when the command fails or nobody can send', async () => {
  replies.push(() => Promise.reject('Sign in to Talvo first.'));
  expect(await inviteInfo()).toBeNull();
  setCreditsSender(null);
  expect(await inviteInfo()).toBeNull();
});

test.each([
  ['PENDING', null],
  ['rewarded', 'rewarded'],
  ['', null],
  [7, null],
])('invited_by %j reads %j', async (invitedBy, expected) => {
  replies.push(reply({ referral: { ...REFERRAL, invited_by: invitedBy } }));
  expect((await inviteInfo())?.invited_by).toBe(expected);
});

const FRESH_STATUS = 'status  null';

test.each([
  [{ claim: { ok: true } }, { ok: true, message: 'Invite applied.' }, true],
  [{ claim: { ok: true, message: 'Welcome aboard.' } }, { ok: true, message: 'Welcome aboard.' }, true],
  [{ claim: { ok: false } }, { ok: false, message: "That invite couldn't be applied." }, false],
  [{ claim: { ok: false, message: "You can't use your own invite." } }, { ok: false, message: "You can't use your own invite." }, false],
  [{ claim: { ok: 'true' } }, { ok: false, message: "Invites aren't available right now. Try again later." }, false],
  [{ enabled: true }, { ok: false, message: "Invites aren't available right now. Try again later." }, false],
  [null, { ok: false, message: "Invites aren't available right now. Try again later." }, false],
])('claim reply %j answers %j', async (body, answer, refreshes) => {
  replies.push(reply(body), reply({ enabled: true, balance: 60 }));
  expect(await claimInvite('  abcd-2345 ')).toEqual(answer);
  await settle();
  expect(sent).toEqual(['status ?claim=ABCD2345 null', ...(refreshes ? [FRESH_STATUS] : [])]);
});

test('a refused claim rejects with the reply text, or the status when there is none', async () => {
  replies.push(reply({ error: 'Invites are paused.' }, 429), reply({}, 500));
  const first = await claimInvite('abc').catch((failure: unknown) => failure);
  expect(first).toBeInstanceOf(CreditsError);
  expect((first as Error).message).toBe('Invites are paused.');
  await expect(claimInvite('abc')).rejects.toThrow('Talvo credits failed (500)');
  await settle();
  expect(sent).toEqual(['status ?claim=ABC null', 'status ?claim=ABC null']);
});

test('a claim whose command fails rejects with the command text', async () => {
  replies.push(() => Promise.reject('Sign in to Talvo first.'));
  await expect(claimInvite('abc')).rejects.toBe('Sign in to Talvo first.');
});
