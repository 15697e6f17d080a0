// Files become input nodes: a picked file by its native path, a dropped one from the page's memory.
import { attachInput } from '../../bridge/artifactRefs';
import { getPlatformAdapter } from '../../bridge/platformAdapter';
import type { Node } from '../../core/records';
import { takeDroppedFile, WEBFILE_PREFIX } from './droppedFiles';

export const DROPPED_FILE_GONE = 'That dropped file was already added or is no longer available. Drop it again.';

export async function addInputNode(projectId: string, path: string): Promise<Node> {
  if (!path.startsWith(WEBFILE_PREFIX)) return getPlatformAdapter().files.addInput(projectId, path);
  // A "webfile:" path is only ever a key of the page's own registry, never a native path.
  const file = takeDroppedFile(path);
  if (!file) throw new Error(DROPPED_FILE_GONE);
  return attachInput(projectId, file);
}
