import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { MIN_SPEECH_BYTES, RECORDING_SLICE_MS, recorderFormat, startRecording } from './recorder';
import { pickVoice, speakableText, speakText, stopSpeaking } from './speech';
import { VoiceButton } from './VoiceButton';

// A recorder that hands out the chunks a test gives it and remembers how it was used.
class FakeRecorder extends EventTarget {
  static supported: string[] = [];
  static last: FakeRecorder | null = null;
  static chunkSizes: number[] = [];
  static isTypeSupported = (type: string) => FakeRecorder.supported.includes(type);
  state: 'inactive' | 'recording' = 'inactive';
  timeslice: number | undefined;
  constructor(
    readonly stream: unknown,
    readonly options?: { mimeType?: string },
  ) {
    super();
    FakeRecorder.last = this;
  }
  start(timeslice?: number) {
    this.state = 'recording';
    this.timeslice = timeslice;
  }
  stop() {
    this.state = 'inactive';
    queueMicrotask(() => {
      for (const size of FakeRecorder.chunkSizes) this.dispatchEvent(Object.assign(new Event('dataavailable'), { data: new Blob([new Uint8Array(size)]) }));
      this.dispatchEvent(new Event('stop'));
    });
  }
}

let tracks: { stop: ReturnType<typeof vi.fn> }[];
let getUserMedia: ReturnType<typeof vi.fn>;

beforeEach(() => {
  FakeRecorder.supported = ['audio/webm;codecs=opus', 'audio/mp4', 'audio/webm'];
  FakeRecorder.chunkSizes = [1500, 0, 1500];
  tracks = [{ stop: vi.fn() }];
  getUserMedia = vi.fn(async () => ({ getTracks: () => tracks }));
  vi.stubGlobal('MediaRecorder', FakeRecorder);
  Object.defineProperty(navigator, 'mediaDevices', { configurable: true, value: { getUserMedia } });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  Object.defineProperty(navigator, 'mediaDevices', { configurable: true, value: undefined });
});

describe('recorderFormat', () => {
  test.each([
    [['audio/webm;codecs=opus', 'audio/mp4', 'audio/webm'], { type: 'audio/webm;codecs=opus', extension: 'webm' }],
    [['audio/mp4', 'audio/webm'], { type: 'audio/mp4', extension: 'm4a' }],
    [['audio/webm'], { type: 'audio/webm', extension: 'webm' }],
    [[] as string[], { type: null, extension: 'webm' }],
  ])('with %j supported the format is %j', (supported, format) => {
    expect(recorderFormat((type) => supported.includes(type))).toEqual(format);
  });

  test('a recorder whose type check throws counts as supporting none', () => {
    expect(
      recorderFormat(() => {
        throw new Error('no');
      }),
    ).toEqual({ type: null, extension: 'webm' });
  });
});

describe('startRecording', () => {
  test('records in 250 ms slices, skips empty chunks, releases the microphone and sends the file', async () => {
    FakeRecorder.supported = ['audio/mp4'];
    const transcribe = vi.fn(async (_audio: Blob, _name: string) => 'of a cat');
    const recording = await startRecording(undefined, transcribe);
    expect(getUserMedia).toHaveBeenCalledWith({ audio: true, video: false });
    expect(FakeRecorder.last?.options).toEqual({ mimeType: 'audio/mp4' });
    expect(FakeRecorder.last?.timeslice).toBe(RECORDING_SLICE_MS);
    expect(await recording.stop()).toBe('of a cat');
    expect(tracks[0]?.stop).toHaveBeenCalled();
    const [audio, name] = transcribe.mock.calls[0]!;
    expect(name).toBe('voice.m4a');
    expect(audio.size).toBe(3000);
    expect(audio.type).toBe('audio/mp4');
  });

  test('with no supported type the recorder picks its own and the blob is audio/webm', async () => {
    FakeRecorder.supported = [];
    const transcribe = vi.fn(async (_audio: Blob, _name: string) => 'hi');
    const recording = await startRecording(undefined, transcribe);
    expect(FakeRecorder.last?.options).toBeUndefined();
    await recording.stop();
    expect(transcribe.mock.calls[0]?.[0].type).toBe('audio/webm');
    expect(transcribe.mock.calls[0]?.[1]).toBe('voice.webm');
  });

  test.each([
    [MIN_SPEECH_BYTES - 1, 0],
    [MIN_SPEECH_BYTES, 1],
  ])('a recording of %i bytes is transcribed %i times', async (size, calls) => {
    FakeRecorder.chunkSizes = [size];
    const transcribe = vi.fn(async () => 'words');
    const recording = await startRecording(undefined, transcribe);
    expect(await recording.stop()).toBe(calls ? 'words' : '');
    expect(transcribe).toHaveBeenCalledTimes(calls);
  });

  test('a failed transcription goes to the end callback and answers an empty text', async () => {
    const onEnd = vi.fn();
    const recording = await startRecording(onEnd, async () => {
      throw new Error('Connect fal, OpenAI or ElevenLabs to use the microphone here.');
    });
    expect(await recording.stop()).toBe('');
    expect(onEnd).toHaveBeenCalledWith('Connect fal, OpenAI or ElevenLabs to use the microphone here.');
  });

  test('a refused microphone fails with its sentence', async () => {
    getUserMedia.mockRejectedValue(new DOMException('denied', 'NotAllowedError'));
    await expect(startRecording()).rejects.toThrow('The microphone is blocked or missing.');
  });

  test('cancel stops the recorder and the microphone and sends nothing', async () => {
    const transcribe = vi.fn(async () => 'x');
    const recording = await startRecording(undefined, transcribe);
    recording.cancel();
    expect(FakeRecorder.last?.state).toBe('inactive');
    expect(tracks[0]?.stop).toHaveBeenCalled();
    expect(transcribe).not.toHaveBeenCalled();
  });
});

const transcribed = vi.hoisted(() => ({ answer: async (): Promise<string> => '' }));
vi.mock('../../api/appApi', () => ({ appApi: { transcribe: (...args: unknown[]) => transcribed.answer(...(args as [])) } }));

describe('VoiceButton', () => {
  function mount(value: string) {
    const onChange = vi.fn();
    const onNotice = vi.fn();
    const onDone = vi.fn();
    const view = render(<VoiceButton value={value} disabled={false} onChange={onChange} onNotice={onNotice} onDone={onDone} />);
    return { onChange, onNotice, onDone, view, button: () => screen.getByRole('button') };
  }

  test('the spoken words are added to the draft after one space', async () => {
    transcribed.answer = async () => 'of a cat';
    const { onChange, onDone, button } = mount('Make a video  ');
    expect(button().getAttribute('aria-label')).toBe('Speak instead of typing');
    await act(async () => fireEvent.click(button()));
    expect(button().getAttribute('aria-label')).toBe('Stop listening');
    expect(button().getAttribute('aria-pressed')).toBe('true');
    expect(button().className).toBe('btn icon ghost voice-btn on');
    expect(button().querySelector('.voice-pulse')).not.toBeNull();
    await act(async () => fireEvent.click(button()));
    expect(onChange).toHaveBeenCalledWith('Make a video of a cat');
    expect(onDone).toHaveBeenCalledWith('Make a video of a cat');
    expect(button().getAttribute('aria-label')).toBe('Speak instead of typing');
  });

  test('while transcribing the button is disabled and says so', async () => {
    let answer: (text: string) => void = () => undefined;
    transcribed.answer = () => new Promise((resolve) => (answer = resolve));
    const { onChange, button } = mount('');
    await act(async () => fireEvent.click(button()));
    await act(async () => fireEvent.click(button()));
    expect(button().getAttribute('aria-label')).toBe('Writing down what you said');
    expect((button() as HTMLButtonElement).disabled).toBe(true);
    expect(button().querySelector('.spin')).not.toBeNull();
    await act(async () => answer('hello'));
    expect(onChange).toHaveBeenCalledWith('hello');
  });

  test.each([
    ['nothing heard', [1000], async () => 'never', "I didn't catch any words."],
    ['a transcription failure', [3000], async () => Promise.reject(new Error("I couldn't hear any words in that.")), "I couldn't hear any words in that."],
  ])('%s shows its notice and leaves the draft', async (_case, sizes, answer, notice) => {
    FakeRecorder.chunkSizes = sizes;
    transcribed.answer = answer as () => Promise<string>;
    const { onChange, onNotice, button } = mount('Draft');
    await act(async () => fireEvent.click(button()));
    await act(async () => fireEvent.click(button()));
    expect(onNotice).toHaveBeenLastCalledWith(notice);
    expect(onChange).not.toHaveBeenCalled();
  });

  test('Escape while listening puts back the trimmed draft and sends nothing', async () => {
    const answer = vi.fn(async () => 'x');
    transcribed.answer = answer;
    const { onChange, button } = mount('  Draft ');
    await act(async () => fireEvent.click(button()));
    const escape = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    act(() => {
      window.dispatchEvent(escape);
    });
    expect(escape.defaultPrevented).toBe(true);
    expect(onChange).toHaveBeenCalledWith('Draft');
    expect(tracks[0]?.stop).toHaveBeenCalled();
    expect(answer).not.toHaveBeenCalled();
    expect(button().getAttribute('aria-pressed')).toBe('false');
  });

  test('a web view that cannot record releases the microphone and says it could not start', async () => {
    vi.stubGlobal(
      'MediaRecorder',
      Object.assign(
        function Unsupported() {
          throw new DOMException('The MediaRecorder is unsupported on this platform', 'NotSupportedError');
        },
        { isTypeSupported: () => false },
      ),
    );
    const { onNotice, button } = mount('');
    await act(async () => fireEvent.click(button()));
    expect(onNotice).toHaveBeenLastCalledWith('The microphone could not be started.');
    expect(tracks[0]?.stop).toHaveBeenCalled();
    expect(button().getAttribute('aria-pressed')).toBe('false');
  });

  test('a refused microphone shows its sentence and stays idle', async () => {
    getUserMedia.mockRejectedValue(new Error('denied'));
    const { onNotice, button } = mount('');
    await act(async () => fireEvent.click(button()));
    expect(onNotice).toHaveBeenLastCalledWith('The microphone is blocked or missing.');
    expect(button().getAttribute('aria-pressed')).toBe('false');
  });

  test('going away while listening releases the microphone; without one the button is not shown', async () => {
    const { view, button } = mount('');
    await act(async () => fireEvent.click(button()));
    view.unmount();
    expect(tracks[0]?.stop).toHaveBeenCalled();
    Object.defineProperty(navigator, 'mediaDevices', { configurable: true, value: undefined });
    render(<VoiceButton value="" disabled={false} onChange={vi.fn()} onNotice={vi.fn()} />);
    expect(screen.queryByRole('button')).toBeNull();
  });
});

describe('read-aloud', () => {
  test.each([
    ['**Bold** and __strong__ with `code`', 'Bold and strong with code'],
    ['- first\n* second\n-not a bullet\n  - indented', 'first\nsecond\n-not a bullet\n  - indented'],
    ['   ** **  ', ''],
  ])('%j is spoken as %j', (text, spoken) => {
    expect(speakableText(text)).toBe(spoken);
  });

  const voice = (lang: string, localService = true) => ({ lang, localService, name: lang }) as SpeechSynthesisVoice;
  test.each([
    ['en-GB', [voice('en-US')], 'en-US'],
    ['en-GB', [voice('en-US'), voice('en-GB')], 'en-GB'],
    ['en-GB', [voice('fr-FR'), voice('en-US', false), voice('en-GB', false)], 'en-US'],
    ['de-DE', [voice('en-US')], null],
  ])('for %s among %j the voice is %s', (language, voices, chosen) => {
    expect(pickVoice(voices, language)?.lang ?? null).toBe(chosen);
  });

  test('a new reply replaces the one being read; turning off stops it', () => {
    const calls: string[] = [];
    const synthesis = {
      cancel: () => calls.push('cancel'),
      speak: (utterance: { text: string; lang: string }) => calls.push(`speak ${utterance.text} ${utterance.lang}`),
      getVoices: () => [],
    };
    vi.stubGlobal('speechSynthesis', synthesis);
    vi.stubGlobal(
      'SpeechSynthesisUtterance',
      class {
        lang = '';
        voice: unknown = null;
        constructor(readonly text: string) {}
      },
    );
    speakText('**First**');
    speakText('Second');
    speakText('  ');
    stopSpeaking();
    expect(calls).toEqual([`cancel`, `speak First ${navigator.language}`, 'cancel', `speak Second ${navigator.language}`, 'cancel']);
  });
});

describe('VoiceButton while the microphone opens', () => {
  test('a second click opens nothing more, and going away meanwhile releases the microphone', async () => {
    let grant: (stream: unknown) => void = () => undefined;
    getUserMedia.mockImplementation(() => new Promise((resolve) => (grant = resolve)));
    const view = render(<VoiceButton value="" disabled={false} onChange={vi.fn()} onNotice={vi.fn()} />);
    fireEvent.click(screen.getByRole('button'));
    fireEvent.click(screen.getByRole('button'));
    expect(getUserMedia).toHaveBeenCalledTimes(1);
    view.unmount();
    await act(async () => grant({ getTracks: () => tracks }));
    expect(tracks[0]?.stop).toHaveBeenCalled();
  });
});
