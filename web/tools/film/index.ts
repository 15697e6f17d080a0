export { addAudio, addedSoundGraph, STILL_FPS } from './addAudio';
export { assembleFilm, evenLoudnessGraph, filmGraph, filmParts } from './assemble';
export type { FilmPlan, FilmSettings } from './assemble';
export { PRESETS, exportFor, exportPicture, exportSoundArgs, pictureFits } from './exportFor';
export { loudnessGain, monoAwareSound, padAndCut } from './graph';
