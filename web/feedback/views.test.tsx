import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FeedbackBar } from './FeedbackBar';
import { GapCard } from './GapCard';
import { HelpDialog } from './HelpDialog';
import { feedbackService } from './testing/feedbackService';

const bed = feedbackService();
beforeEach(() => localStorage.clear());
afterEach(cleanup);

const context = { request: 'Make a video', model: null, steps: null, checks_missed: null, gap: null };
const pressed = (name: string) => screen.getByRole('button', { name }).getAttribute('aria-pressed');

describe('FeedbackBar', () => {
  const mount = () => render(<FeedbackBar messageId="m1" kind="reply" content="Here it is" context={context} email={null} />);

  test('thumbs-down then Cancel sends and stores nothing; after reopening no thumb is pressed', async () => {
    const view = mount();
    fireEvent.click(screen.getByRole('button', { name: 'Bad answer' }));
    expect(pressed('Bad answer')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(pressed('Bad answer')).toBe('true');
    expect(localStorage.getItem('rated:m1')).toBeNull();
    view.unmount();
    mount();
    expect([pressed('Good answer'), pressed('Bad answer')]).toEqual(['false', 'false']);
    expect(await bed.service.requestsTo('feedback')).toEqual([]);
  });

  test('a message rated up before keeps "up" after thumbs-down and Cancel', () => {
    localStorage.setItem('rated:m1', 'up');
    const view = mount();
    expect(pressed('Good answer')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Bad answer' }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    view.unmount();
    mount();
    expect(pressed('Good answer')).toBe('true');
  });

  test('thumbs-up is stored and sent at once and thanks the user', async () => {
    mount();
    fireEvent.click(screen.getByRole('button', { name: 'Good answer' }));
    expect(localStorage.getItem('rated:m1')).toBe('up');
    expect(screen.getByText(/Thanks, this helps Talvo get better\./u)).toBeTruthy();
    await waitFor(async () => expect(await bed.service.requestsTo('feedback')).toHaveLength(1));
    const [request] = await bed.service.requestsTo('feedback');
    expect(request?.json).toMatchObject({ type: 'rating', rating: 'up', reasons: [], comment: '', kind: 'reply', content: 'Here it is' });
    expect(request?.json).not.toHaveProperty('email');
  });

  test('"Send feedback" sends the reasons in the order picked and the trimmed comment', async () => {
    mount();
    fireEvent.click(screen.getByRole('button', { name: 'Bad answer' }));
    fireEvent.click(screen.getByRole('button', { name: 'Confusing' }));
    fireEvent.click(screen.getByRole('button', { name: 'Poor quality' }));
    fireEvent.click(screen.getByRole('button', { name: 'Too slow' }));
    fireEvent.click(screen.getByRole('button', { name: 'Poor quality' }));
    expect(pressed('Confusing')).toBe('true');
    fireEvent.change(screen.getByPlaceholderText('What went wrong? (optional)'), { target: { value: '  took ages  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send feedback' }));
    expect(localStorage.getItem('rated:m1')).toBe('down');
    expect(document.querySelector('.feedback-panel')).toBeNull();
    expect(screen.getByText(/Thanks, this helps/u)).toBeTruthy();
    await waitFor(async () => expect(await bed.service.requestsTo('feedback')).toHaveLength(1));
    const [request] = await bed.service.requestsTo('feedback');
    expect(request?.json).toMatchObject({ rating: 'down', reasons: ['confusing', 'too_slow'], comment: 'took ages' });
  });
});

describe('GapCard', () => {
  const gap = {
    need: 'Make 3D Scans',
    why: 'No connected provider turns photos into a 3D scan.',
    alternatives: [{ label: 'A 3D model from one photo', prompt: 'Make a 3D model from this photo' }],
  };

  test('a failed notice offers a retry and stores nothing; the retry is remembered per need in lower case', async () => {
    await bed.service.queue({ route: 'feedback', status: 500, raw: '' });
    render(<GapCard gap={gap} request="Scan my room" email="ada@example.com" disabled={false} onPick={vi.fn()} />);
    expect(screen.getByRole('note').textContent).toContain("Talvo can't Make 3D Scans yet.");
    fireEvent.click(screen.getByRole('button', { name: "Notify me when it's ready" }));
    await screen.findByRole('button', { name: "Couldn't save that. Try again" });
    expect(localStorage.length).toBe(0);
    fireEvent.click(screen.getByRole('button', { name: "Couldn't save that. Try again" }));
    await screen.findByText(/We'll email you when Talvo can do this\./u);
    expect(localStorage.getItem('gap-notify:make 3d scans')).toBe('1');
    const requests = await bed.service.requestsTo('feedback');
    expect(requests.map((request) => request.json)).toEqual([
      { type: 'notify', need: 'Make 3D Scans', request: 'Scan my room', email: 'ada@example.com' },
      { type: 'notify', need: 'Make 3D Scans', request: 'Scan my room', email: 'ada@example.com' },
    ]);
  });

  test('a need noticed before shows the promise at once; alternatives send their prompt unless the agent is busy', () => {
    localStorage.setItem('gap-notify:make 3d scans', '1');
    const onPick = vi.fn();
    const view = render(<GapCard gap={{ ...gap, need: 'make 3d SCANS' }} request="" email={null} disabled={false} onPick={onPick} />);
    expect(screen.getByText(/We'll email you/u)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'A 3D model from one photo' }));
    expect(onPick).toHaveBeenCalledWith('Make a 3D model from this photo');
    view.rerender(<GapCard gap={gap} request="" email={null} disabled onPick={onPick} />);
    expect((screen.getByRole('button', { name: 'A 3D model from one photo' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('HelpDialog', () => {
  const send = () => screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
  const message = () => screen.getByPlaceholderText('What you were trying to do, and what you saw instead.');

  test('from a failed turn: the category, the open answer and the details; unticking sends an empty record', async () => {
    render(<HelpDialog email="ada@example.com" context={{ category: 'failed', error: 'fal said no', project: 'p1' }} onClose={vi.fn()} />);
    expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe('failed');
    expect(document.querySelector('.help-answer.open')?.textContent).toContain('A step failed');
    await screen.findByText('fal said no');
    expect([...document.querySelectorAll('.help-details dt')].map((term) => term.textContent)).toEqual([
      'app version',
      'platform',
      'distribution',
      'project',
      'error',
    ]);
    expect(document.activeElement).toBe(message());
    expect(screen.queryByRole('textbox', { name: /Your email/u })).toBeNull();
    expect(screen.getByText("We'll reply to ada@example.com.")).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.change(message(), { target: { value: 'four' } });
    expect(send().disabled).toBe(true);
    fireEvent.change(message(), { target: { value: '  It keeps failing  ' } });
    await bed.service.queue({ route: 'support', body: { id: 't1' } });
    await act(async () => fireEvent.click(send()));
    await screen.findByText('Message sent.');
    expect(screen.getByRole('status').textContent).toContain(
      "We'll reply to ada@example.com, usually within a day. A confirmation is on its way to that address now.",
    );
    const [request] = await bed.service.requestsTo('support');
    expect(request?.body).toBe(JSON.stringify({ category: 'failed', message: 'It keeps failing', email: 'ada@example.com', details: {} }));
  });

  test('a 400 reply shows its sentence and keeps what was typed; the typed address is checked', async () => {
    render(<HelpDialog email={null} context={{ category: 'sign-in', error: 'Code expired' }} onClose={vi.fn()} />);
    const address = screen.getByPlaceholderText('you@example.com');
    fireEvent.change(message(), { target: { value: 'Cannot sign in' } });
    fireEvent.change(address, { target: { value: 'ada@x.y' } });
    expect(send().disabled).toBe(true);
    fireEvent.change(address, { target: { value: ' ada@x.yz ' } });
    expect(send().disabled).toBe(false);
    await screen.findByText('Code expired');
    await bed.service.queue({ route: 'support', status: 400, body: { error: 'We could not read that address.' } });
    await act(async () => fireEvent.click(send()));
    expect((await screen.findByRole('alert')).textContent).toBe('We could not read that address.');
    expect((message() as HTMLTextAreaElement).value).toBe('Cannot sign in');
    const [request] = await bed.service.requestsTo('support');
    expect(request?.json).toEqual({
      category: 'sign-in',
      message: 'Cannot sign in',
      email: 'ada@x.yz',
      details: { app_version: '0.7.9', platform: 'linux', distribution: 'direct', error: 'Code expired' },
    });
  });

  test('Escape and the backdrop close; the dialog itself does not', () => {
    const onClose = vi.fn();
    render(<HelpDialog email={null} context={null} onClose={onClose} />);
    expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe('stuck');
    expect(document.querySelector('.help-answer.open')).toBeNull();
    fireEvent.click(screen.getByRole('dialog', { name: 'Help and support' }));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector('.modal-backdrop')!);
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
