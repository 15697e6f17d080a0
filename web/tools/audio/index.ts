export { SAMPLE_RATE, applyFades, decodeAudio, fitChannels, limitPeak, offlineContext, offlineContextClass, soundLength, writeWav } from './sound';
export type { Sound, SoundSource } from './sound';
export { convertAudio, joinAudio, mixAudio, trimAudio } from './tools';
