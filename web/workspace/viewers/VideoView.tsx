import { useState } from 'react';
import { usePlayableUrl } from '../../core/playableUrl';

/** A video is tall when its height is more than 0.8 times its width. */
export const isTall = (width: number, height: number) => width > 0 && height > 0.8 * width;

/** A video result, played from a blob URL since the web view cannot play the app's own scheme. */
export function VideoView({ src }: { src: string }) {
  const { url } = usePlayableUrl(src);
  const [tall, setTall] = useState(false);
  return (
    <div className="viewer">
      <video
        className={`viewer-media${tall ? ' tall' : ''}`}
        src={url ?? undefined}
        controls
        playsInline
        loop
        onLoadedMetadata={(event) => setTall(isTall(event.currentTarget.videoWidth, event.currentTarget.videoHeight))}
      />
    </div>
  );
}

/** An audio player fed the same way. */
export function AudioPlayer({ src }: { src: string }) {
  const { url } = usePlayableUrl(src);
  return <audio src={url ?? undefined} controls preload="metadata" />;
}
