import { Download } from 'lucide-react';
import { fileUrl } from '../../core/format';
import { KindIcon } from '../../core/marks/KindIcon';
import type { Node } from '../../core/records';
import { CompareSlider } from './CompareSlider';
import { ModelView } from './ModelView';
import { TextResult } from './TextResult';
import { AudioPlayer, VideoView } from './VideoView';
import './viewers.css';

type Shown = Pick<Node, 'title' | 'output_path' | 'output_kind'>;

export interface ResultViewerProps {
  node: Shown;
  /** The picture an edit started from, for a before/after comparison. */
  before?: Shown | null;
  readText?: (path: string) => Promise<string>;
}

/** One result at full size, by its kind. */
export function ResultViewer({ node, before, readText }: ResultViewerProps) {
  const url = fileUrl(node.output_path);
  if (!url) return <div className="viewer empty-viewer" />;
  switch (node.output_kind) {
    case 'image': {
      const beforeUrl = before?.output_kind === 'image' ? fileUrl(before.output_path) : null;
      return (
        <div className="viewer">
          {beforeUrl ? (
            <CompareSlider before={beforeUrl} after={url} alt={node.title} />
          ) : (
            <img className="viewer-media" src={url} alt={node.title} decoding="async" />
          )}
        </div>
      );
    }
    case 'video':
      return <VideoView src={url} title={node.title} />;
    case 'audio':
      return (
        <div className="viewer audio-card">
          <span className="audio-glyph">
            <KindIcon kind="audio" size={20} />
          </span>
          <div className="audio-body">
            <span className="strong ellipsis">{node.title}</span>
            <AudioPlayer src={url} />
          </div>
        </div>
      );
    case '3d':
      return (
        <div className="viewer">
          <ModelView src={url} alt={node.title} />
        </div>
      );
    case 'text':
      return <TextResult node={node} readText={readText} />;
    default:
      return (
        <div className="viewer file-card">
          <KindIcon kind={node.output_kind} size={20} />
          <span className="ellipsis">{node.title}</span>
          <a className="btn small" href={url} download>
            <Download size={14} aria-hidden="true" />
            Download
          </a>
        </div>
      );
  }
}
