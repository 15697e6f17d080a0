import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { createPlayableUrls, type BlobLoader } from '../../core/playableUrl';
import { PAUSED_RELEASE_MS } from '../../core/playerRelease';
import { START_STALL_MS } from '../../core/stallWatch';
import type { Node } from '../../core/records';
import { fileUrl } from '../../core/format';
import { mediaReads } from '../../core/testing/mediaReads';
import { dividerAt, isTall, JobResult, ModelView, ResultViewer, setModelViewerLoader, TextResult } from '.';
import { decoderLocations, pointDecodersAtBundle } from './modelViewerLoader';

const node = (over: Partial<Node>): Node =>
  ({ id: 'n', project_id: 'p', title: 'Result', status: 'done', output_path: 'blob:out', output_kind: 'image', duration_ms: null, ...over }) as Node;

/** Views that read files with `load`, each video's still a tall picture named after it. */
const reading = (load: BlobLoader = async () => new Blob(['x'])) => ({
  wrapper: mediaReads({ load, still: async (source) => ({ url: `blob:still-of-${source}`, width: 1080, height: 1920 }) }),
});

/** Presses a player's play button: the element asks to play, with its source or without. */
type Visibility = (entries: Array<{ isIntersecting: boolean }>) => void;

/** Stands in for the browser's visibility watch: the returned function tells the viewer it came into or left the view. */
function watchVisibility(): Visibility {
  let told: Visibility = () => undefined;
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      constructor(callback: Visibility) {
        told = callback;
      }
      observe() {}
      disconnect() {}
    },
  );
  return (entries) => told(entries);
}

const pressPlay = (element: HTMLMediaElement) => {
  const play = vi.spyOn(element, 'play').mockResolvedValue(undefined);
  fireEvent(element, new Event('play'));
  return play;
};

let created = 0;
beforeEach(() => {
  created = 0;
  vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:made-${++created}`);
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('playable URLs', () => {
  test('one read while any view holds the file, revoked when the last goes; a view gone mid-read revokes at once', async () => {
    const load = vi.fn(async () => new Blob(['x']));
    const { acquire, release } = createPlayableUrls(load);
    const [first, second] = await Promise.all([acquire('/store/a.mp4'), acquire('/store/a.mp4')]);
    expect(first).toBe(second);
    expect(load).toHaveBeenCalledTimes(1);
    release('/store/a.mp4');
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
    release('/store/a.mp4');
    expect(URL.revokeObjectURL).toHaveBeenCalledWith(first);

    const pending = acquire('/store/b.mp4');
    release('/store/b.mp4');
    const late = await pending;
    expect(URL.revokeObjectURL).toHaveBeenCalledWith(late);
  });

  test('a file the media server serves plays from its address as it is: never read, never revoked', async () => {
    const load = vi.fn(async () => new Blob(['x']));
    const direct = vi.fn(async (source: string) => (source.endsWith('.mp4') ? `http://127.0.0.1:1/s/${source.slice(-5)}` : null));
    const { acquire, release } = createPlayableUrls(load, direct);
    expect(await Promise.all([acquire('/store/a.mp4'), acquire('/store/a.mp4')])).toEqual(['http://127.0.0.1:1/s/a.mp4', 'http://127.0.0.1:1/s/a.mp4']);
    expect(direct).toHaveBeenCalledTimes(1);
    release('/store/a.mp4');
    release('/store/a.mp4');
    // What it does not serve is read and played from a blob URL, as before.
    expect(await acquire('/store/a.png')).toBe('blob:made-1');
    expect(load).toHaveBeenCalledTimes(1);
    expect(load).toHaveBeenCalledWith('/store/a.png');
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
  });

  test('video and audio results play from blob URLs', async () => {
    const { container, rerender } = render(<ResultViewer node={node({ output_kind: 'video', output_path: '/store/v.mp4' })} />, reading());
    pressPlay(container.querySelector('video')!);
    await waitFor(() => expect(container.querySelector('video')?.getAttribute('src')).toMatch(/^blob:made-/u));
    rerender(<ResultViewer node={node({ output_kind: 'audio', output_path: '/store/s.mp3', title: 'Song' })} />);
    pressPlay(container.querySelector('.audio-card audio')!);
    await waitFor(() => expect(container.querySelector('.audio-card audio')?.getAttribute('src')).toMatch(/^blob:made-/u));
    expect(container.querySelector('.audio-body .strong')?.textContent).toBe('Song');
  });

  test.each([
    ['video', 'video', 'Play video'],
    ['audio', '.audio-card audio', 'Play sound'],
  ] as const)('a %s result offers its own play button until played: no source nor controls before, both after, and it plays', async (kind, selector, label) => {
    const { container, getByRole, queryByRole } = render(
      <ResultViewer node={node({ output_kind: kind, output_path: `/store/r.${kind === 'video' ? 'mp4' : 'mp3'}` })} />,
      reading(),
    );
    const button = await waitFor(() => getByRole('button', { name: label }));
    const player = container.querySelector<HTMLMediaElement>(selector)!;
    expect([player.hasAttribute('src'), player.hasAttribute('controls')]).toEqual([false, false]);
    const play = vi.spyOn(player, 'play').mockResolvedValue(undefined);
    fireEvent.click(button);
    await waitFor(() => expect(play).toHaveBeenCalled());
    expect(player.getAttribute('src')).toMatch(/^blob:made-/u);
    expect(player.hasAttribute('controls')).toBe(true);
    expect(queryByRole('button', { name: label })).toBeNull();
  });

  test('a video result decodes nothing until played: its still is the poster, and tells its shape', async () => {
    const seen = watchVisibility();
    const { container, unmount } = render(<ResultViewer node={node({ output_kind: 'video', output_path: '/store/tall.mp4' })} />, reading());
    const video = container.querySelector('video')!;
    expect(video.getAttribute('preload')).toBe('none');
    await waitFor(() => expect(video.getAttribute('poster')).toMatch(/^blob:still-of-.*tall\.mp4$/u));
    expect(video.className).toBe('viewer-media tall');
    // Out of view it holds no source: a source it has not loaded still keeps the web view busy.
    await act(async () => undefined);
    expect(video.hasAttribute('src')).toBe(false);
    act(() => seen([{ isIntersecting: true }]));
    // In view it holds none either until it is played: its controls would keep the web view busy.
    await act(async () => undefined);
    expect(video.hasAttribute('src')).toBe(false);
    const played0 = pressPlay(video);
    await waitFor(() => expect(video.getAttribute('src')).toMatch(/^blob:made-/u));
    await waitFor(() => expect(played0).toHaveBeenCalledTimes(1));
    // It plays again from the start by a seek of its own, not the element's loop.
    expect(video.loop).toBe(false);
    const play = played0;
    play.mockClear();
    Object.defineProperty(video, 'currentTime', { value: 1.5, writable: true, configurable: true });
    fireEvent(video, new Event('ended'));
    expect([video.currentTime, play.mock.calls.length]).toEqual([0, 1]);
    const source = video.getAttribute('src');

    // Played, then scrolled out of view while paused: emptied so its pipeline goes, and a fresh
    // player with the same poster takes its place, given the source again once back in view.
    const played = (element: HTMLVideoElement) => {
      Object.defineProperty(element, 'readyState', { value: 4, configurable: true });
      vi.spyOn(element, 'pause').mockImplementation(() => undefined);
      return vi.spyOn(element, 'load').mockImplementation(() => {
        expect(element.hasAttribute('src')).toBe(false);
      });
    };
    const emptied = played(video);
    seen([{ isIntersecting: false }]);
    await waitFor(() => expect(emptied).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(container.querySelector('video')).not.toBe(video));
    const fresh = container.querySelector('video')!;
    expect([fresh.hasAttribute('src'), fresh.getAttribute('preload'), fresh.getAttribute('poster')]).toEqual([false, 'none', video.getAttribute('poster')]);
    act(() => seen([{ isIntersecting: true }]));
    pressPlay(fresh);
    await waitFor(() => expect(fresh.getAttribute('src')).toBe(source));

    // Gone from the page: emptied for good.
    const gone = played(fresh);
    unmount();
    await waitFor(() => expect(gone).toHaveBeenCalledTimes(1));
    expect(fresh.hasAttribute('src')).toBe(false);
    vi.unstubAllGlobals();
  });

  test('a video whose still could not be made at first shows it once scrolled back into view', async () => {
    const seen = watchVisibility();
    const answers: Array<{ url: string; width: number; height: number } | null> = [null, { url: 'blob:still-now', width: 640, height: 360 }];
    const still = vi.fn(async () => answers.shift() ?? null);
    const { container } = render(<ResultViewer node={node({ output_kind: 'video', output_path: '/store/late.mp4' })} />, {
      wrapper: mediaReads({ load: async () => new Blob(['x']), still }),
    });
    act(() => seen([{ isIntersecting: true }]));
    await waitFor(() => expect(still).toHaveBeenCalledTimes(1));
    await act(async () => undefined);
    expect(container.querySelector('video')!.hasAttribute('poster')).toBe(false);
    act(() => seen([{ isIntersecting: false }]));
    act(() => seen([{ isIntersecting: true }]));
    await waitFor(() => expect(container.querySelector('video')!.getAttribute('poster')).toBe('blob:still-now'));
    expect(still).toHaveBeenCalledTimes(2);
    vi.unstubAllGlobals();
  });

  test('an audio result shows its length before it is played, each file read once however many players show it', async () => {
    const length = vi.fn(async (source: string) => (source.endsWith('long.mp3') ? 3723.4 : source.endsWith('bad.mp3') ? null : 42.4));
    const wrapper = mediaReads({ load: async () => new Blob(['x']), length });
    const shown = (path: string) => <ResultViewer node={node({ output_kind: 'audio', output_path: path })} />;
    const { container } = render(
      <>
        {shown('/store/s.mp3')}
        {shown('/store/s.mp3')}
        {shown('/store/long.mp3')}
        {shown('/store/bad.mp3')}
      </>,
      { wrapper },
    );
    await waitFor(() => expect([...container.querySelectorAll('.audio-length')].map((span) => span.textContent)).toEqual(['0:42', '0:42', '1:02:03']));
    expect([...container.querySelectorAll('audio')].map((audio) => audio.getAttribute('preload'))).toEqual(['none', 'none', 'none', 'none']);
    expect(length).toHaveBeenCalledTimes(3);
  });

  test('a player that starts playing empties the paused players that hold a pipeline, so one is held at most', async () => {
    const { container } = render(
      <>
        <ResultViewer node={node({ output_kind: 'audio', output_path: '/store/a.mp3' })} />
        <ResultViewer node={node({ output_kind: 'audio', output_path: '/store/b.mp3' })} />
        <ResultViewer node={node({ output_kind: 'audio', output_path: '/store/c.mp3' })} />
      </>,
      reading(),
    );
    const [first, second, third] = [...container.querySelectorAll('audio')];
    pressPlay(first!);
    await waitFor(() => expect(first!.getAttribute('src')).toMatch(/^blob:made-/u));
    expect(third!.hasAttribute('src')).toBe(false);
    // The first was played and paused; the third never loaded anything.
    Object.defineProperty(first, 'readyState', { value: 4, configurable: true });
    const emptied = vi.spyOn(first!, 'load').mockImplementation(() => undefined);
    const untouched = vi.spyOn(third!, 'load').mockImplementation(() => undefined);
    fireEvent(second!, new Event('play'));
    await waitFor(() => expect(container.querySelectorAll('audio')[0]).not.toBe(first));
    expect(emptied).toHaveBeenCalledTimes(1);
    expect(first!.hasAttribute('src')).toBe(false);
    expect(container.querySelectorAll('audio')[1]).toBe(second);
    expect(untouched).not.toHaveBeenCalled();
  });

  test('a player paused a while gives its pipeline back, and the fresh one goes on from where it was paused', async () => {
    const { container } = render(<ResultViewer node={node({ output_kind: 'audio', output_path: '/store/a.mp3' })} />, reading());
    const sound = container.querySelector('audio')!;
    pressPlay(sound);
    await waitFor(() => expect(sound.getAttribute('src')).toMatch(/^blob:made-/u));
    vi.useFakeTimers();
    Object.defineProperty(sound, 'readyState', { value: 4, configurable: true });
    Object.defineProperty(sound, 'currentTime', { value: 12, writable: true, configurable: true });
    const emptied = vi.spyOn(sound, 'load').mockImplementation(() => undefined);
    fireEvent(sound, new Event('pause'));
    act(() => vi.advanceTimersByTime(PAUSED_RELEASE_MS - 1));
    expect(emptied).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    vi.useRealTimers();
    await waitFor(() => expect(container.querySelector('audio')).not.toBe(sound));
    expect(emptied).toHaveBeenCalledTimes(1);
    const fresh = container.querySelector('audio')!;
    Object.defineProperty(fresh, 'duration', { value: 30, configurable: true });
    fireEvent(fresh, new Event('loadedmetadata'));
    expect(fresh.currentTime).toBe(12);
  });

  test('a player stuck as it starts is paused and played again before it is loaded again, and that pause gives no pipeline back', async () => {
    const { container } = render(<ResultViewer node={node({ output_kind: 'video', output_path: '/store/v.mp4' })} />, reading());
    const video = container.querySelector('video')!;
    pressPlay(video);
    await waitFor(() => expect(video.getAttribute('src')).toMatch(/^blob:made-/u));
    vi.useFakeTimers();
    let paused = false;
    const stateOf = { readyState: 4, currentTime: 0, duration: 4, seeking: false, ended: false };
    for (const [name, value] of Object.entries(stateOf)) Object.defineProperty(video, name, { value, writable: true, configurable: true });
    Object.defineProperty(video, 'paused', { get: () => paused, configurable: true });
    Object.defineProperty(video, 'buffered', { value: { length: 1, start: () => 0, end: () => 4 }, configurable: true });
    const pause = vi.spyOn(video, 'pause').mockImplementation(() => {
      paused = true;
      fireEvent(video, new Event('pause'));
    });
    const play = vi.spyOn(video, 'play').mockImplementation(async () => {
      paused = false;
      fireEvent(video, new Event('play'));
    });
    const load = vi.spyOn(video, 'load').mockImplementation(() => undefined);
    // Paused and played again as a person does, it stands still at its start.
    act(() => video.pause());
    await act(async () => void (await video.play()));
    pause.mockClear();
    play.mockClear();
    await act(() => vi.advanceTimersByTimeAsync(START_STALL_MS));
    expect([pause.mock.calls.length, play.mock.calls.length, load.mock.calls.length, paused]).toEqual([1, 1, 0, false]);
    await act(() => vi.advanceTimersByTimeAsync(START_STALL_MS));
    expect(load).toHaveBeenCalledTimes(1);
    // Past the time a pause of its own would have given its pipeline back.
    await act(() => vi.advanceTimersByTimeAsync(PAUSED_RELEASE_MS - START_STALL_MS + 500));
    vi.useRealTimers();
    expect([container.querySelector('video'), video.getAttribute('src')]).toEqual([video, expect.stringMatching(/^blob:made-/u)]);
    expect(load).toHaveBeenCalledTimes(1);
  });

  test('a view gone before its file is taken, as a row scrolled past, reads nothing', async () => {
    vi.useFakeTimers();
    try {
      const load = vi.fn(async () => new Blob(['x']));
      const { unmount } = render(<ResultViewer node={node({ output_kind: 'video', output_path: '/store/past.mp4' })} />, reading(load));
      unmount();
      await vi.runAllTimersAsync();
      expect(load).not.toHaveBeenCalled();
      render(<ResultViewer node={node({ output_kind: 'video', output_path: '/store/kept.mp4' })} />, reading(load));
      await vi.runAllTimersAsync();
      expect(load).toHaveBeenCalledTimes(1);
      expect(load.mock.calls[0]).toEqual([expect.stringContaining('kept.mp4')]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('formats the player cannot play', () => {
  const format = { video: "Talvo can't play this video's format.", audio: "Talvo can't play this sound's format." } as const;
  const unread = { video: 'Talvo could not read this video file.', audio: 'Talvo could not read this sound file.' } as const;
  /** The first bytes of a Windows Media (ASF) file. */
  const asfHead = Uint8Array.of(0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9, 0, 0xaa);

  test.each([
    ['video', '/store/film.wmv'],
    ['audio', '/store/song.WMA'],
    ['video', '/store/film.xyz'],
  ] as const)('a %s result the player has no decoder for (%s) says so under its title, reads nothing, and can still be saved', async (kind, path) => {
    const load = vi.fn(async () => new Blob(['x']));
    const still = vi.fn(async () => null);
    const length = vi.fn(async () => 3);
    const { container, getByText, queryByRole } = render(<ResultViewer node={node({ title: 'Night drive', output_kind: kind, output_path: path })} />, {
      wrapper: mediaReads({ load, still, length }),
    });
    expect(getByText(format[kind])).toBeTruthy();
    expect(getByText('Night drive')).toBeTruthy();
    expect(container.querySelector('svg')).toBeTruthy();
    expect(container.querySelector('video, audio')).toBeNull();
    expect(queryByRole('button', { name: kind === 'video' ? 'Play video' : 'Play sound' })).toBeNull();
    expect(container.querySelector('a[download]')?.getAttribute('href')).toBe(fileUrl(path));
    await act(async () => new Promise((settle) => setTimeout(settle, 10)));
    expect([load, still, length].map((read) => read.mock.calls.length)).toEqual([0, 0, 0]);
  });

  test.each([
    ['video', '/store/film.mp4', asfHead, format.video],
    ['audio', '/store/song.mp3', asfHead, format.audio],
    ['video', '/store/film.mp4', null, unread.video],
    ['audio', '/store/song.mp3', null, unread.audio],
  ] as const)(
    'a %s result named %s whose file holds Windows Media, or cannot be read, is never given to a player and says which',
    async (kind, path, bytes, said) => {
      const load = vi.fn(async () => {
        if (!bytes) throw new Error('gone');
        return new Blob([bytes]);
      });
      const { container, findByText } = render(<ResultViewer node={node({ output_kind: kind, output_path: path })} />, reading(load));
      expect(await findByText(said)).toBeTruthy();
      expect(container.querySelector('video, audio')).toBeNull();
      expect(URL.createObjectURL).not.toHaveBeenCalled();
      expect(container.querySelector('a[download]')?.getAttribute('href')).toBe(fileUrl(path));
    },
  );

  // MediaError codes: 2 a network failure, 3 a file it could not decode, 4 a format it does not know.
  test.each([
    ['video', 4, true, true, 'video'],
    ['video', 3, true, true, 'video'],
    ['audio', 4, true, true, '.audio-card audio'],
    ['audio', 3, true, true, '.audio-card audio'],
    ['video', 2, true, false, 'video'],
    // An element emptied of its source, to give its pipeline back, is no failure of the file.
    ['audio', 4, false, false, '.audio-card audio'],
  ] as const)(
    'a played %s result of a format it plays whose player reports error %i (with its source: %s) says it could not read the file: %s',
    async (kind, code, withSource, refused, selector) => {
      const path = `/store/r.${kind === 'video' ? 'mkv' : 'ogg'}`;
      const { container, getByRole, queryByText } = render(<ResultViewer node={node({ output_kind: kind, output_path: path })} />, reading());
      const player = container.querySelector<HTMLMediaElement>(selector)!;
      vi.spyOn(player, 'play').mockResolvedValue(undefined);
      fireEvent.click(await waitFor(() => getByRole('button', { name: kind === 'video' ? 'Play video' : 'Play sound' })));
      await waitFor(() => expect(player.getAttribute('src')).toMatch(/^blob:made-/u));
      if (!withSource) player.removeAttribute('src');
      Object.defineProperty(player, 'error', { value: { code }, configurable: true });
      fireEvent.error(player);
      if (refused) {
        await waitFor(() => expect(queryByText(unread[kind])).toBeTruthy());
        expect(queryByText(format[kind])).toBeNull();
        expect(container.querySelector('video, audio')).toBeNull();
        expect(container.querySelector('a[download]')?.getAttribute('href')).toBe(fileUrl(path));
      } else {
        await act(async () => undefined);
        expect(queryByText(unread[kind])).toBeNull();
        expect(container.querySelector(selector)).toBe(player);
      }
    },
  );
});

describe('ResultViewer', () => {
  test('picks the view by kind; no path shows the empty viewer', () => {
    const { container, rerender } = render(<ResultViewer node={node({ output_path: null })} />);
    expect(container.querySelector('.viewer.empty-viewer')).toBeTruthy();
    rerender(<ResultViewer node={node({})} before={node({ output_kind: 'video', output_path: 'blob:v' })} />);
    expect(container.querySelector('.compare')).toBeNull();
    expect(container.querySelector('img.viewer-media')?.getAttribute('alt')).toBe('Result');
    rerender(<ResultViewer node={node({ output_kind: 'zip', title: 'pack.zip' })} />);
    expect(container.querySelector('.file-card a[download]')?.textContent).toBe('Download');
  });

  test('before/after: 50 % at first, click, drag with the button held, and the hidden range', () => {
    const { container } = render(<ResultViewer node={node({})} before={node({ output_path: 'blob:before' })} />);
    const box = container.querySelector('.compare') as HTMLDivElement;
    box.getBoundingClientRect = () => ({ left: 100, width: 200, top: 0, height: 100 }) as DOMRect;
    const line = () => (container.querySelector('.compare-line') as HTMLElement).style.left;
    expect(line()).toBe('50%');
    expect(screen.getByText('Before', { selector: '.compare-tag.left' })).toBeTruthy();
    expect(screen.getByText('After', { selector: '.compare-tag.right' })).toBeTruthy();
    fireEvent.pointerDown(box, { clientX: 150, pointerId: 1 });
    expect(line()).toBe('25%');
    fireEvent.pointerMove(box, { clientX: 250, buttons: 0 });
    expect(line()).toBe('25%');
    fireEvent.pointerMove(box, { clientX: 250, buttons: 1 });
    expect(line()).toBe('75%');
    fireEvent.change(screen.getByLabelText('Compare before and after'), { target: { value: '10' } });
    expect(line()).toBe('10%');
    expect((container.querySelector('.compare-before') as HTMLElement).style.clipPath).toBe('inset(0 90% 0 0)');
    expect(container.querySelectorAll('img[draggable="false"]')).toHaveLength(2);
  });

  test.each([
    [150, 100, 200, 25],
    [50, 100, 200, 0],
    [400, 100, 200, 100],
  ])('a pointer at %d over a box at %d, %d wide, puts the divider at %d', (x, left, width, at) => {
    expect(dividerAt(x, left, width)).toBe(at);
  });

  test.each([
    [1080, 1920, true],
    [1000, 800, false],
    [1000, 801, true],
  ])('a %dx%d video is tall: %s', (width, height, tall) => {
    expect(isTall(width, height)).toBe(tall);
  });
});

describe('ModelView', () => {
  test('pulses until the component loads, then shows the model; a second view does not wait', async () => {
    let arrive!: () => void;
    setModelViewerLoader(() => new Promise<void>((done) => (arrive = done)));
    const first = render(<ModelView src="blob:m" alt="Chair" />);
    expect(first.container.querySelector('.viewer-3d.loading')).toBeTruthy();
    await act(async () => arrive());
    const element = first.container.querySelector('model-viewer');
    expect(element?.getAttribute('camera-controls')).toBe('');
    expect(element?.getAttribute('auto-rotate')).toBe('');
    expect(element?.getAttribute('interaction-prompt')).toBe('none');
    const second = render(<ModelView src="blob:n" alt="Table" />);
    expect(second.container.querySelector('model-viewer')).toBeTruthy();
  });

  test("the decoders come from the page's own origin, set before the component reads them", () => {
    const scope: { ModelViewerElement?: Record<string, unknown> } = { ModelViewerElement: { debugMode: true } };
    pointDecodersAtBundle(scope, 'http://127.0.0.1:4100/?token=t');
    expect(scope.ModelViewerElement).toEqual({
      debugMode: true,
      dracoDecoderLocation: 'http://127.0.0.1:4100/decoders/draco/',
      ktx2TranscoderLocation: 'http://127.0.0.1:4100/decoders/basis/',
      meshoptDecoderLocation: 'http://127.0.0.1:4100/decoders/meshopt/meshopt_decoder.js',
    });
    expect(decoderLocations('talvo://localhost/index.html').dracoDecoderLocation).toBe('talvo://localhost/decoders/draco/');
  });

  test('a failed load leaves the loading block', async () => {
    setModelViewerLoader(() => Promise.reject(new Error('no viewer')));
    const { container } = render(<ModelView src="blob:m" alt="Chair" />);
    await act(async () => undefined);
    expect(container.querySelector('.viewer-3d.loading')).toBeTruthy();
  });
});

describe('TextResult', () => {
  test('a missing file reads "Could not read this file." and copying copies that; the mark lasts 1400 ms', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    const { container } = render(<TextResult node={{ output_path: '/store/gone.txt' }} readText={() => Promise.reject(new Error('missing'))} />);
    await act(async () => undefined);
    expect(container.querySelector('pre')?.textContent).toBe('Could not read this file.');
    fireEvent.click(screen.getByRole('button', { name: 'Copy text' }));
    expect(writeText).toHaveBeenCalledWith('Could not read this file.');
    expect(container.querySelector('.lucide-check')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1399));
    expect(container.querySelector('.lucide-check')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(container.querySelector('.lucide-copy')).toBeTruthy();
  });

  test('a late read for an older path is dropped, and markup stays text', async () => {
    const answers = new Map<string, (text: string) => void>();
    const readText = (path: string) => new Promise<string>((done) => answers.set(path, done));
    const { container, rerender } = render(<TextResult node={{ output_path: '/a.txt' }} readText={readText} />);
    rerender(<TextResult node={{ output_path: '/b.txt' }} readText={readText} />);
    await act(async () => answers.get('/b.txt')!('<b>new</b>'));
    await act(async () => answers.get('/a.txt')!('old'));
    expect(container.querySelector('pre')?.textContent).toBe('<b>new</b>');
    expect(container.querySelector('pre b')).toBeNull();
  });
});

describe('JobResult', () => {
  test('spinner without a node', () => {
    const { container } = render(<JobResult node={null} hints={[]} checks={[]} onSave={vi.fn()} onUseAsInput={vi.fn()} onHint={vi.fn()} />);
    expect(container.querySelector('.job-result.loading .spin')).toBeTruthy();
  });

  test('checks, the kind line, the actions and the follow-ups of the kind', () => {
    const onSave = vi.fn();
    const onUse = vi.fn();
    const onHint = vi.fn();
    const video = node({ output_kind: 'video', output_path: '/store/v.mp4', title: 'Teaser' });
    const checks = [
      { goal: 'Six seconds', met: true, evidence: '' },
      { goal: 'Square', met: false, evidence: 'it is 16:9' },
    ];
    const { container } = render(<JobResult node={video} hints={[]} checks={checks} onSave={onSave} onUseAsInput={onUse} onHint={onHint} />, reading());
    const items = [...container.querySelectorAll('.job-result-checks li')];
    expect(items.map((item) => [item.className, item.textContent])).toEqual([
      ['met', 'Six seconds'],
      ['missed', 'Square · it is 16:9'],
    ]);
    expect(screen.getByLabelText('Met')).toBeTruthy();
    expect(container.querySelector('.job-result-bar .muted')?.textContent).toBe('Video');
    expect([...container.querySelectorAll('.suggestion.plain')].map((button) => button.textContent)).toEqual([
      'Make it 1:1',
      'Redo the voiceover',
      'Trim it to 6 seconds',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Use next' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save as…' }));
    fireEvent.click(screen.getByRole('button', { name: 'Redo the voiceover' }));
    expect(onUse).toHaveBeenCalledWith(video);
    expect(onSave).toHaveBeenCalledWith(video);
    expect(onHint).toHaveBeenCalledWith('Redo the voiceover');
  });
});
