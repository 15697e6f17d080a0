// @vitest-environment node
import { describe, expect, it } from 'vitest';

describe('public surface', () => {
  it('loads in plain Node, without a page, and names every operation', async () => {
    const catalogue = await import('../catalogue/index');
    const tools = await import('./index');
    const catalogueNames = [
      'CAPABILITIES', 'localCapability', 'capabilityById', 'otherCapability', 'inputListsOf', 'MODEL_PRIORITY',
      'LOCAL_ORDER', 'KIND_WORDS', 'FORMAT_KINDS', 'TIME_PATTERN', 'TRIM_PATTERNS', 'GENERATION_WORDS',
      'CREATION_WORDS', 'TRIM_WORDS', 'SPEED_WORDS', 'JOIN_WORDS', 'RESIZE_WORDS', 'missingKinds', 'inputsFit',
      'outputKindFor', 'namedFormat', 'matchCapability', 'normaliseRequest', 'localToolHits', 'toolHit',
      'capabilityLines', 'emptyModelCard', 'PER_ITEM_UNITS', 'RESOLUTION_PIXELS', 'TIMED_CAPABILITIES',
      'DEFAULT_SECONDS', 'PRICE_FIELDS', 'perItemPrice', 'timeUnitOf', 'timePrice', 'videoTokenPrice',
      'isTimedPrice', 'perCharacterPrice', 'scriptLength', 'characterPrice', 'isMeteredPrice', 'pixelsFor',
      'timedPrice', 'quickPrice', 'estimateCost', 'requestedCount', 'countField', 'isPriceField', 'durationField',
      'fieldSeconds', 'fieldValueFor', 'secondsInRequest', 'resolveDuration', 'durationText', 'PROMPT_NAMES',
      'SKIPPED_NAMES', 'ADVANCED_WORDS', 'MEDIA_NAMES', 'MEDIA_PRIORITY', 'ASPECT_FIELD', 'ASPECT_RATIOS',
      'schemaFields', 'inputSchema', 'resolveSchema', 'mediaKindOf', 'fieldFromProperty', 'describeSchemaAnswer',
      'isPromptField', 'isAdvancedName', 'labelFromName', 'readModelFields', 'modelFieldsAndVersion',
      'falFieldTries', 'wireInputs', 'aspectFromRequest', 'aspectOption', 'computeMissing', 'needsSettings',
      'isOptionField', 'settingsPrompt', 'numberText', 'clipText', 'applyAgentSettings', 'coerceFieldValue',
      'parseNumberText', 'clampToField', 'toWholeNumber', 'cleanValues', 'buildModelInput',
      'parseFieldAssignments', 'kindFits', 'cachedFetch', 'limitCatalogueRequests', 'connectCatalogueCache', 'requireCapability', 'connectCatalogueSources',
      'searchFal', 'searchReplicate', 'keyHash', 'elevenLabsVoices', 'elevenLabsAccount', 'rememberElevenLabsAccount',
      'cachedElevenLabsAccount', 'cachedElevenLabsVoices', 'storeElevenLabsAccount', 'withElevenLabsAccounts',
      'findModels', 'rankCandidates', 'cheapestFirst', 'affordableFirst', 'lookupPrices', 'falKeyProblems', 'priceText',
      'SLIDER_WORDS', 'knownFieldPresentation', 'controlFor', 'fieldPresentation', 'validateField', 'fetchFieldHelp',
      'optionLabel', 'shapeLabel', 'qualityLabel', 'audioFormatLabel', 'humaniseLabel', 'helpFromDescription',
      'languageChoices', 'lengthText',
    ];
    const toolNames = ['LOCAL_TOOL_FIELDS', 'localToolCard', 'localToolCards', 'localToolId', 'isLocalTool', 'localToolFields', 'assignToolInputs', 'parseToolSettings', 'readSpokenTime', 'readLevel'];
    expect(catalogueNames.filter((name) => !(name in catalogue))).toEqual([]);
    expect(toolNames.filter((name) => !(name in tools))).toEqual([]);
    expect(typeof globalThis.document).toBe('undefined');
  });
});
