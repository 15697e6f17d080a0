export { CompareSlider, dividerAt } from './CompareSlider';
export { JobResult, type JobResultProps } from './JobResult';
export { ModelView } from './ModelView';
export { loadModelViewer, setModelViewerLoader } from './modelViewerLoader';
export { ResultViewer, type ResultViewerProps } from './ResultViewer';
export { TextResult } from './TextResult';
export { AudioPlayer, isTall, VideoView } from './VideoView';
