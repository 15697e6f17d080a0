import { LoaderCircle, TriangleAlert } from 'lucide-react';
import type { SyntheticEvent } from 'react';
import { fileUrl } from '../format';
import { usePlayableUrl } from '../playableUrl';
import type { Node } from '../records';
import { KindIcon } from './KindIcon';
import './marks.css';

type ThumbNode = Pick<Node, 'status' | 'output_path' | 'output_kind' | 'title'>;

// Past the first frame, which is often black.
function showFrame(event: SyntheticEvent<HTMLVideoElement>) {
  event.currentTarget.currentTime = 0.1;
}

/** The web view cannot play the app's own scheme, so the thumbnail plays from a blob URL. */
function VideoThumb({ url, box }: { url: string; box: { width: number; height: number } }) {
  const playable = usePlayableUrl(url).url;
  return <video className="thumb-sq" style={box} src={playable ?? undefined} muted playsInline preload="metadata" onLoadedMetadata={showFrame} />;
}

/** A square picture of a node's result, or its state or kind when there is none to show. */
export function NodeThumb({ node, size = 44, width }: { node: ThumbNode; size?: number; width?: number }) {
  const box = { width: width ?? size, height: size };
  if (node.status === 'running') {
    return (
      <div className="thumb-sq empty" style={box}>
        <LoaderCircle size={16} className="spin" />
      </div>
    );
  }
  if (node.status === 'failed') {
    return (
      <div className="thumb-sq empty danger" style={box}>
        <TriangleAlert size={16} />
      </div>
    );
  }
  const url = fileUrl(node.output_path);
  if (url && node.output_kind === 'image') {
    // Decoded off the main thread, so a list scrolled to a screenful of thumbnails is not held while they decode.
    return <img className="thumb-sq" style={box} width={box.width} height={box.height} src={url} alt={node.title} loading="lazy" decoding="async" />;
  }
  if (url && node.output_kind === 'video') return <VideoThumb url={url} box={box} />;
  const kind = node.output_kind || 'file';
  return (
    <div className={`thumb-sq tile kind-${kind}`} style={box}>
      <KindIcon kind={node.output_kind} size={Math.round(size * 0.38)} />
    </div>
  );
}
