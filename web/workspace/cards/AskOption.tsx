import type { AskOption as AskOptionRecord } from '../../agent/records';
import { fileUrl } from '../../core/format';
import { NodeThumb } from '../../core/marks/NodeThumb';
import type { Node } from '../../core/records';
import { usePlayableUrl } from '../../core/playableUrl';
import { useReleasablePlayer } from '../../core/playerRelease';
import { clockText, useSoundLength } from '../../core/soundLength';
import { useVideoStill } from '../../core/videoStill';
import { CannotPlay, undecodedFormat, useCannotPlay } from '../viewers/CannotPlay';
import { PlayStart } from '../viewers/PlayStart';

export interface AskOptionProps {
  option: AskOptionRecord;
  node: Node | null;
  disabled: boolean;
  onPick: () => void;
}

/** A player that decodes nothing until played; a video shows its still frame until then, a sound its length. */
function Player({ kind, source }: { kind: 'video' | 'audio'; source: string }) {
  const { url, failure } = usePlayableUrl(undecodedFormat(source) ? null : source);
  const { cannotPlay, onError } = useCannotPlay(source, failure);
  const { generation, active, showing, armed, start, ref: playerRef, slotRef } = useReleasablePlayer();
  const still = useVideoStill(kind === 'video' && !cannotPlay ? source : null, showing);
  const length = useSoundLength(kind === 'audio' && !cannotPlay ? source : null, showing);
  if (cannotPlay) {
    return (
      <div className="ask-player">
        <CannotPlay kind={kind} src={source} reason={cannotPlay} />
      </div>
    );
  }
  if (url === null) return null;
  return kind === 'video' ? (
    <div className="ask-player" ref={slotRef}>
      <video key={generation} ref={playerRef} src={armed ? url : undefined} poster={still?.url} controls={armed} playsInline preload="none" onError={onError} />
      {!armed && <PlayStart kind="video" onStart={start} />}
    </div>
  ) : (
    <div className="ask-player" ref={slotRef}>
      {active ? (
        <audio key={generation} ref={playerRef} src={armed ? url : undefined} controls={armed} preload="none" onError={onError} />
      ) : (
        <span className="audio-slot" />
      )}
      {active && !armed && <PlayStart kind="audio" onStart={start} />}
      {length !== null && <span className="audio-length muted small">{clockText(length)}</span>}
    </div>
  );
}

/** One answer a choice question offers, with its picture or a player when it has a node. */
export function AskOption({ option, node, disabled, onPick }: AskOptionProps) {
  const url = node ? fileUrl(node.output_path) : null;
  const kind = node?.output_kind;
  if (url && (kind === 'video' || kind === 'audio')) {
    return (
      <div className={`ask-tile player${kind === 'audio' ? ' audio' : ''}`}>
        <Player kind={kind} source={url} />
        <button type="button" className="btn small" disabled={disabled} onClick={onPick}>
          Use {option.label}
        </button>
      </div>
    );
  }
  return (
    <button type="button" className="ask-tile" disabled={disabled} onClick={onPick}>
      {url && kind === 'image' ? <img src={url} alt={option.label} loading="lazy" /> : node ? <NodeThumb node={node} size={56} /> : null}
      <span className="ask-tile-label">{option.label}</span>
    </button>
  );
}
