import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { InviteRecord } from '../../api/invites';
import { tutorialVideo, type TutorialVideo } from '../../account/tutorial';
import { appApi } from '../../api/appApi';
import { InviteDialog } from './InviteDialog';
import { inviteMessage, limitLine } from './inviteText';
import { TutorialDialog } from './TutorialDialog';

vi.mock('../../api/appApi', () => ({ appApi: { inviteInfo: vi.fn(), claimInvite: vi.fn() } }));
vi.mock('../../account/tutorial', () => ({ tutorialVideo: vi.fn() }));

const api = vi.mocked(appApi);
const RECORD: InviteRecord = {
  code: 'MIRA7K2Q',
  link: 'https://talvo.app/invite/MIRA7K2Q',
  inviter_credits: 50,
  friend_credits: 25,
  monthly_cap: 10,
  invited: 4,
  rewarded: 2,
  earned: 100,
  left_this_month: 8,
  invited_by: null,
};

beforeEach(() => {
  vi.resetAllMocks();
  api.inviteInfo.mockResolvedValue(RECORD);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('tutorial', () => {
  test.each<[string, TutorialVideo | null, string]>([
    ['an embed', { kind: 'embed', url: 'https://www.youtube-nocookie.com/embed/abcdef?autoplay=1&rel=0' }, 'iframe'],
    ['a file', { kind: 'file', url: 'https://talvo.ai/walkthrough.mp4' }, 'video'],
    ['nothing', null, '.tutorial-soon'],
  ])('plays %s', (_, video, shown) => {
    vi.stubGlobal(
      'fetch',
      vi.fn(() => new Promise(() => undefined)),
    );
    vi.mocked(tutorialVideo).mockReturnValue(video);
    const onClose = vi.fn();
    render(<TutorialDialog onClose={onClose} />);
    const frame = document.querySelector('.tutorial-frame')!;
    expect(frame.children).toHaveLength(1);
    expect(frame.querySelector(shown)).not.toBeNull();
    if (video?.kind === 'embed') {
      const iframe = frame.querySelector('iframe')!;
      expect([iframe.src, iframe.title, iframe.getAttribute('allow'), iframe.getAttribute('referrerpolicy'), iframe.allowFullscreen]).toEqual([
        video.url,
        'How Talvo works',
        'autoplay; fullscreen; picture-in-picture; encrypted-media',
        'strict-origin-when-cross-origin',
        true,
      ]);
    }
    if (video?.kind === 'file') {
      const player = frame.querySelector('video')!;
      expect([player.src, player.controls, player.autoplay, player.playsInline, player.preload]).toEqual([video.url, true, true, true, 'metadata']);
    }
    if (video === null) expect(frame.textContent).toBe('The walkthrough is coming soon.');
    fireEvent.click(screen.getByRole('button', { name: 'Got it' }));
    expect(onClose).toHaveBeenCalledOnce();
  });

  test('a player that cannot load gives way to a short text with the link', async () => {
    const url = 'https://www.youtube-nocookie.com/embed/abcdef?autoplay=1&rel=0';
    const probe = vi.fn((_: string, init: RequestInit) => (expect(init.mode).toBe('no-cors'), Promise.reject(new TypeError('Failed to fetch'))));
    vi.stubGlobal('fetch', probe);
    vi.mocked(tutorialVideo).mockReturnValue({ kind: 'embed', url });
    render(<TutorialDialog onClose={() => undefined} />);
    const text = await screen.findByRole('status');
    expect(probe).toHaveBeenCalledWith(url, expect.anything());
    expect(document.querySelector('.tutorial-frame iframe')).toBeNull();
    expect(text.textContent).toBe("The video can't load right now. Check your connection, or watch it on the web.Watch it on the web");
    // The link is named by what it does; its address shows as its tooltip.
    expect(screen.getByRole('button', { name: 'Watch it on the web' }).title).toBe('https://www.youtube.com/watch?v=tLv0Wa1kThR');
  });

  test('Escape and the backdrop close; a click inside does not', () => {
    vi.mocked(tutorialVideo).mockReturnValue(null);
    const onClose = vi.fn();
    render(<TutorialDialog onClose={onClose} />);
    const dialog = screen.getByRole('dialog', { name: 'How Talvo works' });
    fireEvent.click(dialog);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(dialog.parentElement!);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('invite', () => {
  const open = (claimed: { ok: boolean; message: string } | null = null) => render(<InviteDialog claimed={claimed} onClose={() => undefined} />);
  const loaded = () => screen.findByText('talvo.app/invite/MIRA7K2Q');
  const codeInput = () => screen.getByPlaceholderText('ABCD2345') as HTMLInputElement;
  const apply = () => screen.getByRole('button', { name: 'Apply' }) as HTMLButtonElement;

  test('loads the record: link, code, figures and the limit line', async () => {
    open();
    expect(document.querySelector('.invite-loading')?.textContent).toBe(' Loading your invite link…');
    expect(screen.getByText('Share Talvo with friends and you both get Talvo credits.')).toBeTruthy();
    const link = await loaded();
    expect(link.getAttribute('title')).toBe(RECORD.link);
    expect(screen.getByText(/^Share your link/).textContent).toBe(
      'Share your link. When a friend joins and their first run finishes, you get 50 Talvo credits and they get 25.',
    );
    expect(document.querySelector('.text-strong')?.textContent).toBe('MIRA7K2Q');
    expect([...document.querySelectorAll('.invite-stats > div')].map((figure) => figure.textContent)).toEqual([
      '4joined with your link',
      '2made their first run',
      '100credits earned',
    ]);
    expect(screen.getByText(/^Up to 10/).textContent).toBe(
      'Up to 10 rewarded friends a month (8 left this month). Rewards are for new accounts with a permanent email address.',
    );
    expect(codeInput()).toBeTruthy();
  });

  test.each([
    [
      { monthly_cap: 10, left_this_month: 0 },
      "You've reached this month's 10 rewarded friends; friends who join still get their credits. Rewards are for new accounts with a permanent email address.",
    ],
    [
      { monthly_cap: 5, left_this_month: 1 },
      'Up to 5 rewarded friends a month (1 left this month). Rewards are for new accounts with a permanent email address.',
    ],
  ])('the limit line for %j', (counts, line) => {
    expect(limitLine(counts)).toBe(line);
  });

  test.each([
    ['pending', true],
    ['rewarded', false],
  ] as const)('a user invited (%s) sees no claim form', async (invitedBy, note) => {
    api.inviteInfo.mockResolvedValue({ ...RECORD, invited_by: invitedBy });
    open();
    await loaded();
    expect(screen.queryByPlaceholderText('ABCD2345')).toBeNull();
    expect(screen.queryByText(/^Your friend's invite is applied/) !== null).toBe(note);
  });

  test.each([
    ['answers null', () => api.inviteInfo.mockResolvedValue(null)],
    ['rejects', () => api.inviteInfo.mockRejectedValue(new Error('offline'))],
  ])('unavailable when the request %s; the claim form stays', async (_, arrange) => {
    arrange();
    open();
    await screen.findByText("Invites aren't available right now. Try again later.");
    expect(codeInput()).toBeTruthy();
  });

  test('the claim input upper-cases and keeps at most 14 characters; blanks cannot be applied', async () => {
    open();
    fireEvent.change(codeInput(), { target: { value: 'ab-cd 23' } });
    expect(codeInput().value).toBe('AB-CD 23');
    fireEvent.change(codeInput(), { target: { value: 'abcdefghijklmnopq' } });
    expect(codeInput().value).toBe('ABCDEFGHIJKLMN');
    expect([codeInput().maxLength, codeInput().getAttribute('spellcheck'), codeInput().getAttribute('autocapitalize')]).toEqual([14, 'false', 'characters']);
    fireEvent.change(codeInput(), { target: { value: '   ' } });
    expect(apply().disabled).toBe(true);
    fireEvent.submit(codeInput().form!);
    expect(api.claimInvite).not.toHaveBeenCalled();
    await loaded();
  });

  test('an applied code empties the input and reads the record again; a refusal keeps the code', async () => {
    let answer!: (value: { ok: boolean; message: string }) => void;
    api.claimInvite.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    open();
    await loaded();
    fireEvent.change(codeInput(), { target: { value: ' ab-cd 23 ' } });
    fireEvent.submit(codeInput().form!);
    expect(api.claimInvite).toHaveBeenCalledWith('AB-CD 23');
    expect(apply().disabled).toBe(true);
    expect(apply().querySelector('.spin')).not.toBeNull();
    fireEvent.submit(codeInput().form!);
    expect(api.claimInvite).toHaveBeenCalledOnce();
    await act(async () => answer({ ok: false, message: "That invite couldn't be applied." }));
    expect(screen.getByRole('alert').textContent).toBe("That invite couldn't be applied.");
    expect(codeInput().value).toBe(' AB-CD 23 ');

    api.claimInvite.mockRejectedValueOnce(new Error('Error: Talvo credits failed (502)'));
    await act(async () => fireEvent.click(apply()));
    expect(screen.getByRole('alert').textContent).toBe('Talvo credits failed (502)');

    api.claimInvite.mockResolvedValueOnce({ ok: true, message: 'Invite applied.' });
    api.inviteInfo.mockResolvedValueOnce({ ...RECORD, invited_by: 'pending' });
    await act(async () => fireEvent.click(apply()));
    expect(document.querySelector('.invite-answer.ok')?.textContent).toBe('Invite applied.');
    await waitFor(() => expect(screen.queryByPlaceholderText('ABCD2345')).toBeNull());
    expect(api.inviteInfo).toHaveBeenCalledTimes(2);
  });

  test.each([
    [{ ok: true, message: 'Invite applied.' }, '.invite-answer.ok'],
    [{ ok: false, message: 'That code is your own.' }, '.form-error'],
  ])('the answer handed in at opening shows at the top: %j', async (claimed, box) => {
    open(claimed);
    expect(document.querySelector(box)?.textContent).toBe(claimed.message);
    await loaded();
  });

  test('Copy shows "Copied" for 1800 ms; a failed copy changes nothing; no Share without the share function', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    vi.stubGlobal('navigator', { ...navigator, clipboard: { writeText }, share: undefined });
    open();
    await act(async () => undefined);
    const copy = screen.getByRole('button', { name: 'Copy' });
    expect(screen.queryByRole('button', { name: 'Share' })).toBeNull();
    await act(async () => fireEvent.click(copy));
    expect(writeText).toHaveBeenCalledWith(RECORD.link);
    expect(copy.textContent).toBe('Copied');
    await act(async () => vi.advanceTimersByTime(1000));
    await act(async () => fireEvent.click(copy));
    await act(async () => vi.advanceTimersByTime(1799));
    expect(copy.textContent).toBe('Copied');
    await act(async () => vi.advanceTimersByTime(1));
    expect(copy.textContent).toBe('Copy');

    writeText.mockRejectedValueOnce(new Error('denied'));
    await act(async () => fireEvent.click(copy));
    expect(copy.textContent).toBe('Copy');
  });

  test('Share sends the title, the invite message and the link; a cancelled share is silent', async () => {
    const share = vi.fn(() => Promise.reject(new DOMException('cancelled', 'AbortError')));
    vi.stubGlobal('navigator', { ...navigator, share });
    open();
    await loaded();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Share' })));
    expect(share).toHaveBeenCalledWith({ title: 'Try Talvo', text: inviteMessage(RECORD), url: RECORD.link });
    expect(inviteMessage(RECORD)).toBe(
      "I've been making videos and images with Talvo, an AI agent for creative models. Join with my invite and get 25 bonus credits: https://talvo.app/invite/MIRA7K2Q",
    );
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
