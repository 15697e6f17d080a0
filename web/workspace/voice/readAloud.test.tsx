// The workspace's read-aloud switch: stored choice, speech of new assistant messages, stopping.
import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { createAppEvents, type AppEvents } from '../../core/events';
import { fakeApi, message, mount, project, settle } from '../fakeWorkspace';

let events: AppEvents;
let spoken: string[];

beforeEach(() => {
  events = createAppEvents();
  localStorage.clear();
  spoken = [];
  vi.stubGlobal('speechSynthesis', {
    cancel: () => spoken.push('(cancel)'),
    speak: (utterance: { text: string }) => spoken.push(utterance.text),
    getVoices: () => [],
  });
  vi.stubGlobal(
    'SpeechSynthesisUtterance',
    class {
      lang = '';
      voice: unknown = null;
      constructor(readonly text: string) {}
    },
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

const reply = (content: string, kind = 'message', role = 'assistant') =>
  act(() => events.emit('agent://event', { project_id: 'a', turn_id: 't1', kind, message: message('a', role, content) } as never));

test('while on, new assistant replies of the open project are read; turning off stops and is stored', async () => {
  localStorage.setItem('talvo.voice.speak', 'on');
  mount(fakeApi([project('a', 'A')]), events);
  await settle();
  const toggle = screen.getByRole('button', { name: 'Stop reading replies aloud' });
  expect(toggle.getAttribute('aria-pressed')).toBe('true');
  expect(toggle.getAttribute('title')).toBe('Replies are read aloud. Click to stop.');
  await reply('**Done.** Here it is');
  await reply('   ');
  await reply('from the user', 'message', 'user');
  await reply('Which size?', 'ask');
  expect(spoken.filter((entry) => entry !== '(cancel)')).toEqual(['Done. Here it is', 'Which size?']);
  spoken = [];
  fireEvent.click(toggle);
  expect(spoken).toEqual(['(cancel)']);
  expect(localStorage.getItem('talvo.voice.speak')).toBe('off');
  const off = screen.getByRole('button', { name: 'Read replies aloud' });
  expect(off.getAttribute('title')).toBe("Read the agent's replies aloud");
  await reply('Not read');
  expect(spoken).toEqual(['(cancel)']);
});

test('without speech synthesis there is no switch', async () => {
  vi.unstubAllGlobals();
  Reflect.deleteProperty(window, 'speechSynthesis');
  mount(fakeApi([project('a', 'A')]), events);
  await settle();
  expect(screen.queryByRole('button', { name: 'Read replies aloud' })).toBeNull();
});
