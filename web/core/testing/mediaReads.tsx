// The views' media reads for a test: blob URLs read by the test's loader and stills from its maker,
// given to whatever a test renders below them.
import type { ReactNode } from 'react';
import { createPlayableUrls, PlayableUrlsContext, type BlobLoader } from '../playableUrl';
import { createVideoStills, VideoStillsContext, type StillMaker } from '../videoStill';

const unreadable: BlobLoader = async (source) => {
  throw new Error(`No file at ${source} in a unit test.`);
};

/** A render wrapper whose views read files with `load` and make stills with `still`. */
export function mediaReads({ load = unreadable, still }: { load?: BlobLoader; still?: StillMaker } = {}) {
  const urls = createPlayableUrls(load);
  const stills = createVideoStills(still ?? (async () => null));
  return function MediaReads({ children }: { children: ReactNode }) {
    return (
      <PlayableUrlsContext.Provider value={urls}>
        <VideoStillsContext.Provider value={stills}>{children}</VideoStillsContext.Provider>
      </PlayableUrlsContext.Provider>
    );
  };
}
