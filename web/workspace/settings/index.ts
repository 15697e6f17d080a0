export { AgentBadge, ShapeGlyph } from './bits';
export { ChoiceCombo, type ChoiceComboProps } from './ChoiceCombo';
export { FieldRow, type FieldRowProps } from './FieldRow';
export { chooseMedia, choiceKey, setField, shapeSize, sliderStep } from './settingsEdits';
export { StepSettingsPanel, type StepSettingsPanelProps } from './StepSettingsPanel';
