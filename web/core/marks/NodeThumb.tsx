import { LoaderCircle, TriangleAlert } from 'lucide-react';
import { fileUrl } from '../format';
import type { Node } from '../records';
import { shownRun } from '../runsHere';
import { useRunsHere } from '../useRunsHere';
import { useVideoStill } from '../videoStill';
import { KindIcon } from './KindIcon';
import './marks.css';

type ThumbNode = Pick<Node, 'id' | 'status' | 'params_json' | 'output_path' | 'output_kind' | 'title'>;

function KindTile({ kind, size, box }: { kind: string | null; size: number; box: { width: number; height: number } }) {
  return (
    <div className={`thumb-sq tile kind-${kind || 'file'}`} style={box}>
      <KindIcon kind={kind} size={Math.round(size * 0.38)} />
    </div>
  );
}

/** A still frame of the video, not a player: a list of results holds no decoding pipeline per row. */
function VideoThumb({ url, title, size, box }: { url: string; title: string; size: number; box: { width: number; height: number } }) {
  const still = useVideoStill(url);
  if (!still) return <KindTile kind="video" size={size} box={box} />;
  return <img className="thumb-sq" style={box} src={still.url} alt={title} />;
}

function FailedThumb({ box }: { box: { width: number; height: number } }) {
  return (
    <div className="thumb-sq empty danger" style={box}>
      <TriangleAlert size={16} />
    </div>
  );
}

/** A node the store keeps running: it spins only while a run goes on (an interrupted one ended without a result). */
function RunningThumb({ node, box }: { node: ThumbNode; box: { width: number; height: number } }) {
  if (shownRun(node, useRunsHere()) === 'interrupted') return <FailedThumb box={box} />;
  return (
    <div className="thumb-sq empty" style={box}>
      <LoaderCircle size={16} className="spin" />
    </div>
  );
}

/** A square picture of a node's result, or its state or kind when there is none to show. */
export function NodeThumb({ node, size = 44, width }: { node: ThumbNode; size?: number; width?: number }) {
  const box = { width: width ?? size, height: size };
  if (node.status === 'running') return <RunningThumb node={node} box={box} />;
  if (node.status === 'failed') return <FailedThumb box={box} />;
  const url = fileUrl(node.output_path);
  if (url && node.output_kind === 'image') {
    // Decoded off the main thread, so a list scrolled to a screenful of thumbnails is not held while they decode.
    return <img className="thumb-sq" style={box} width={box.width} height={box.height} src={url} alt={node.title} loading="lazy" decoding="async" />;
  }
  if (url && node.output_kind === 'video') return <VideoThumb url={url} title={node.title} size={size} box={box} />;
  return <KindTile kind={node.output_kind} size={size} box={box} />;
}
