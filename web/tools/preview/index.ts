// What the brain sees of results: preview pictures, a one-line description, a length, and whether a
// video carries sound.
import { getPlatformAdapter } from '../../bridge/platformAdapter';
import { mediaSeconds } from './describe';

export { describeOutput, kindWord, mediaSeconds, sizeText } from './describe';
export { hasSound } from './hasSound';
export { blobDataUrl, frameBudget, frameTimes, mediaPreviews, previewPicture, type PreviewOptions } from './previews';

/** The media length of a stored node by id; null when there is no such node. A failed read rejects. */
export async function secondsOfNode(nodeId: string): Promise<number | null> {
  const node = await getPlatformAdapter().store.getNode(nodeId);
  return node ? mediaSeconds(node) : null;
}
