import { usePlayableUrl } from '../../core/playableUrl';
import { releasedWhenHidden } from '../../core/playerRelease';
import { useVideoStill } from '../../core/videoStill';

/** A video is tall when its height is more than 0.8 times its width. */
export const isTall = (width: number, height: number) => width > 0 && height > 0.8 * width;

/**
 * A video result, played from a blob URL since the web view cannot play the app's own scheme.
 * Its still frame stands in until it is played: nothing is decoded before that.
 */
export function VideoView({ src }: { src: string }) {
  const { url } = usePlayableUrl(src);
  const still = useVideoStill(src);
  const tall = still !== null && isTall(still.width, still.height);
  return (
    <div className="viewer">
      <video
        ref={releasedWhenHidden}
        className={`viewer-media${tall ? ' tall' : ''}`}
        src={url ?? undefined}
        poster={still?.url}
        preload="none"
        controls
        playsInline
        loop
      />
    </div>
  );
}

/** An audio player fed the same way, which decodes nothing until played either. */
export function AudioPlayer({ src }: { src: string }) {
  const { url } = usePlayableUrl(src);
  return <audio ref={releasedWhenHidden} src={url ?? undefined} controls preload="none" />;
}
