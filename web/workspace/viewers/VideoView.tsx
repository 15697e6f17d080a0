import type { SyntheticEvent } from 'react';
import { KindIcon } from '../../core/marks/KindIcon';
import { usePlayableUrl } from '../../core/playableUrl';
import { useReleasablePlayer } from '../../core/playerRelease';
import { clockText, useSoundLength } from '../../core/soundLength';
import { useVideoStill } from '../../core/videoStill';
import { CannotPlay, undecodedFormat, useCannotPlay } from './CannotPlay';
import { PlayStart } from './PlayStart';

/** A video is tall when its height is more than 0.8 times its width. */
export const isTall = (width: number, height: number) => width > 0 && height > 0.8 * width;

/**
 * Plays a result again from its start. Not the element's own loop: the web view keeps it with a
 * seek that does not flush the decoders, which the main thread sends as playback starts and which
 * waits for the demuxer while the demuxer waits for full queues that only the main thread drains:
 * the window locked up for good. Starting over on "ended" is a flushing seek.
 */
function playAgain(event: SyntheticEvent<HTMLVideoElement>): void {
  const video = event.currentTarget;
  video.currentTime = 0;
  void video.play().catch(() => undefined);
}

/**
 * A video result, played from its playable address (see core/playableUrl): the web view cannot play the app's own scheme.
 * Its still frame stands in until it is played: nothing is decoded before that. One the player
 * cannot play says so, under its title, and can still be saved.
 */
export function VideoView({ src, title }: { src: string; title: string }) {
  const { url, failure } = usePlayableUrl(undecodedFormat(src) ? null : src);
  const { cannotPlay, onError } = useCannotPlay(src, failure);
  const { generation, showing, armed, start, ref: playerRef, slotRef } = useReleasablePlayer();
  const still = useVideoStill(cannotPlay ? null : src, showing);
  const tall = still !== null && isTall(still.width, still.height);
  if (cannotPlay) {
    return (
      <div className="viewer file-card">
        <KindIcon kind="video" size={20} />
        <div className="file-body">
          <span className="strong ellipsis">{title}</span>
          <CannotPlay kind="video" src={src} reason={cannotPlay} />
        </div>
      </div>
    );
  }
  return (
    <div className="viewer" ref={slotRef}>
      <video
        key={generation}
        ref={playerRef}
        className={`viewer-media${tall ? ' tall' : ''}`}
        src={(armed && url) || undefined}
        poster={still?.url}
        preload="none"
        controls={armed}
        playsInline
        onEnded={playAgain}
        onError={onError}
      />
      {!armed && url && <PlayStart kind="video" onStart={start} />}
    </div>
  );
}

/**
 * An audio player fed the same way, which decodes nothing until played either. Its length, read
 * once from the file and let go, shows beside it from the start.
 */
export function AudioPlayer({ src }: { src: string }) {
  const { url, failure } = usePlayableUrl(undecodedFormat(src) ? null : src);
  const { cannotPlay, onError } = useCannotPlay(src, failure);
  const { generation, active, showing, armed, start, ref: playerRef, slotRef } = useReleasablePlayer();
  const length = useSoundLength(cannotPlay ? null : src, showing);
  if (cannotPlay) return <CannotPlay kind="audio" src={src} reason={cannotPlay} />;
  return (
    <div className="audio-player" ref={slotRef}>
      {active ? (
        <audio key={generation} ref={playerRef} src={(armed && url) || undefined} controls={armed} preload="none" onError={onError} />
      ) : (
        <span className="audio-slot" />
      )}
      {active && !armed && url && <PlayStart kind="audio" onStart={start} />}
      {length !== null && <span className="audio-length muted small">{clockText(length)}</span>}
    </div>
  );
}
