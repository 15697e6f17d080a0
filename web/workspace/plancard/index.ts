export { JobStatus, jobProgress, jobStatusText, costText, type JobStatusProps } from './JobStatus';
export { ModelHero } from './ModelShelf';
export { PlanCard, runButtonText, footNotes, creditsFor } from './PlanCard';
export type { LiveTurn, PlanActions, PlanCardProps } from './planProps';
export { SaveTemplateButton, templateName } from './SaveTemplateButton';
export { SceneGroup, sceneOpenByDefault, scenePrice } from './SceneGroup';
export { StepCard, type StepCardProps } from './StepCard';
export { shortRunLabel, redoNote, stepStatusLine } from './stepText';
