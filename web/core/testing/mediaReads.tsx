// The views' media reads for a test: blob URLs read by the test's loader, stills from its maker and
// sound lengths from its reader, given to whatever a test renders below them.
import type { ReactNode } from 'react';
import { createPlayableUrls, PlayableUrlsContext, type BlobLoader } from '../playableUrl';
import { createSoundLengths, SoundLengthsContext, type LengthReader } from '../soundLength';
import { createVideoStills, VideoStillsContext, type StillMaker } from '../videoStill';

const unreadable: BlobLoader = async (source) => {
  throw new Error(`No file at ${source} in a unit test.`);
};

/** A render wrapper whose views read files with `load`, make stills with `still` and read sound lengths with `length`. */
export function mediaReads({ load = unreadable, still, length }: { load?: BlobLoader; still?: StillMaker; length?: LengthReader } = {}) {
  const urls = createPlayableUrls(load);
  const stills = createVideoStills(still ?? (async () => null));
  const lengths = createSoundLengths(length ?? (async () => null));
  return function MediaReads({ children }: { children: ReactNode }) {
    return (
      <PlayableUrlsContext.Provider value={urls}>
        <VideoStillsContext.Provider value={stills}>
          <SoundLengthsContext.Provider value={lengths}>{children}</SoundLengthsContext.Provider>
        </VideoStillsContext.Provider>
      </PlayableUrlsContext.Provider>
    );
  };
}
