export { MOST_CAPTIONS, alignScript, groupWords, layoutCaptions, parseTimings, splitLines, spreadLines } from './layout';
export type { Caption, LayoutOptions } from './layout';
export { FONT_FAMILY, cardBlocks, checkedColour, drawCaption, drawCard, wrapText } from './draw';
export { CARD_SIZES, addCaptions, captionGraph, captionTop, titleCard, titleCardArgs } from './tools';
