export { JobStatus, jobProgress, jobStatusText, costText, spentText, type JobStatusProps } from './JobStatus';
export { ModelHero } from './ModelShelf';
export { PlanCard, runButtonText, footNotes } from './PlanCard';
export { creditsFor } from '../plan';
export type { LiveTurn, PlanActions, PlanCardProps } from './planProps';
export { SaveTemplateButton, templateName } from './SaveTemplateButton';
export { SceneGroup, sceneOpenByDefault, scenePrice } from './SceneGroup';
export { StepCard, type StepCardProps } from './StepCard';
export { shortRunLabel, redoNote, stepStatusLine } from './stepText';
