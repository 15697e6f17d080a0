// The on-device tools as models of the provider "local": their cards, their input fields (also the
// tools' settings contract) and the placement of a step's files into their media slots.

import { capabilityById } from './capabilities';
import {
  emptyInputField,
  emptyModelCard,
  type FieldKind,
  type FieldMediaKind,
  type InputField,
  type MediaSlot,
  type ModelCard,
  type PreparedInputs,
} from '../core/modelCards';

export const LOCAL_PROVIDER = 'local';
const LOCAL_PREFIX = 'local/';

function media(name: string, label: string, kind: 'media' | 'media_list', mediaKind: FieldMediaKind, description: string, optional = false): InputField {
  const field = emptyInputField(name, label, kind);
  field.media_kind = mediaKind;
  field.description = description;
  field.required = !optional;
  return field;
}

function amount(
  name: string,
  label: string,
  kind: 'number' | 'integer',
  fallback: number | null,
  minimum: number | null,
  maximum: number | null,
  advanced: boolean,
  description: string,
): InputField {
  const field = emptyInputField(name, label, kind);
  Object.assign(field, { default: fallback, minimum, maximum, advanced, description });
  return field;
}

function choice(name: string, label: string, values: string[], fallback: string | null, advanced: boolean, description: string): InputField {
  const field = emptyInputField(name, label, 'enum');
  Object.assign(field, { enum_values: values, default: fallback, advanced, description });
  return field;
}

function valued(kind: FieldKind, name: string, label: string, fallback: unknown, description: string): InputField {
  const field = emptyInputField(name, label, kind);
  Object.assign(field, { default: fallback, description });
  return field;
}

const text = (name: string, label: string, fallback: string | null, description: string) => valued('text', name, label, fallback, description);
const flag = (name: string, label: string, fallback: boolean, description: string) => valued('boolean', name, label, fallback, description);

/** Where a trim cuts, shared by the video and the audio trim. */
function cutFields(): InputField[] {
  return [
    amount(
      'start',
      'Start',
      'number',
      0,
      null,
      null,
      false,
      'Where the kept part starts, in seconds. A negative number counts back from the end (-5 keeps the last five seconds).',
    ),
    amount(
      'end',
      'End',
      'number',
      null,
      null,
      null,
      false,
      'Where the kept part ends, in seconds. Empty keeps everything to the end; a negative number stops that many seconds before the end.',
    ),
    choice(
      'words',
      'Cut at the words',
      ['off', 'before', 'from', 'after'],
      'off',
      false,
      'Cut where the singing or speech is, found by timing every word: before keeps what comes before the first words (an instrumental intro), from keeps everything from the first words on, after keeps what follows the last words (an outro). Off cuts at Start and End only.',
    ),
  ];
}

function speedField(): InputField {
  return amount(
    'speed',
    'Speed',
    'number',
    1,
    0.25,
    4,
    false,
    'How fast, against the original: 1 is unchanged, 0.8 is 20% slower, 0.5 half speed, 1.25 a quarter faster, 2 double speed.',
  );
}

function audioFormat(): InputField {
  return choice('format', 'Format', ['wav', 'mp3'], 'wav', true, 'wav is lossless and instant; mp3 is smaller.');
}

/** The new shape and how the picture fits it, shared by the video and the image resize. */
function reshapeFields(): InputField[] {
  return [
    choice(
      'aspect',
      'Aspect ratio',
      ['original', '16:9', '9:16', '1:1', '4:5'],
      'original',
      false,
      'The shape to make it. original keeps the shape and only changes the size.',
    ),
    choice(
      'fit',
      'Fit',
      ['cover', 'contain'],
      'cover',
      false,
      'cover fills the new shape and crops what does not fit; contain keeps everything and adds bars.',
    ),
  ];
}

/** The tracks the mixer layers, the last two behind the advanced settings. */
const TRACKS = [1, 2, 3, 4];

/** Every on-device tool's fields, in the order the step editor shows them. */
export const LOCAL_TOOL_FIELDS: Readonly<Record<string, readonly InputField[]>> = {
  'trim-video': [
    media('video', 'Video', 'media', 'video', 'The video to cut.'),
    ...cutFields(),
    choice(
      'mode',
      'Cut',
      ['auto', 'exact', 'fast'],
      'auto',
      true,
      'auto copies the video without re-encoding when the cut starts on a keyframe (instant) and re-encodes otherwise; exact always re-encodes; fast never does, so the cut may start a little early.',
    ),
  ],
  'join-videos': [
    media('videos', 'Videos', 'media_list', 'video', 'The clips, in the order they play.'),
    choice(
      'fit',
      'Fit',
      ['contain', 'cover'],
      'contain',
      true,
      "How a clip of another shape is fitted to the first clip's size: contain adds bars, cover crops.",
    ),
  ],
  'add-audio': [
    media(
      'video',
      'Video or image',
      'media',
      'file',
      'The video to put the audio on (its picture is copied untouched), or a still image, which becomes a video as long as the audio.',
    ),
    media('audio', 'Audio', 'media_list', 'audio', 'One or two tracks to add, for example music and a voiceover.'),
    amount('video_volume', "Video's own sound", 'number', 1, 0, 2, false, 'Volume of the sound the video already has. 1 keeps it, 0 removes it.'),
    amount('volume', 'Track volume', 'number', 1, 0, 2, false, 'Volume of the first added track. 1 is unchanged, 0.3 sits quietly under speech.'),
    amount('volume_2', 'Second track volume', 'number', 1, 0, 2, false, 'Volume of the second added track, when there is one.'),
    amount('start', 'Track starts at', 'number', 0, 0, null, false, 'Seconds into the video where the first added track begins.'),
    amount('start_2', 'Second track starts at', 'number', 0, 0, null, false, 'Seconds into the video where the second added track begins.'),
    amount('fade_out', 'Fade out', 'number', 0.5, 0, 30, false, 'Seconds over which the added audio fades out at the end of the video. 0 for none.'),
    flag('loop', 'Loop', false, 'Repeat the first added track when it is shorter than the video.'),
    amount('duration', 'Length', 'number', null, 0.5, 900, true, 'For a still image: seconds the video lasts. Empty makes it as long as the audio.'),
  ],
  'assemble-film': [
    media('clips', 'Clips', 'media_list', 'video', "The scenes' clips, in the order they play."),
    media(
      'narrations',
      'Narrations',
      'media_list',
      'audio',
      'One narration per clip, in the same order, each laid over its own clip. Fewer than the clips is fine.',
      true,
    ),
    media(
      'voiceover',
      'Voiceover',
      'media',
      'audio',
      'One voice track read over the whole film from the start. The last clip holds its final frame when the voice runs longer.',
      true,
    ),
    media('music', 'Music', 'media', 'audio', 'One track under the whole film, trimmed to its length and faded out at the end.', true),
    choice(
      'aspect',
      'Aspect ratio',
      ['original', '16:9', '9:16', '1:1'],
      'original',
      false,
      "The film's shape. original is the first clip's shape; every clip is fitted to it.",
    ),
    choice(
      'fit',
      'Fit',
      ['cover', 'contain'],
      'cover',
      false,
      'How a clip of another shape is fitted: cover fills the frame and crops what does not fit; contain keeps everything and adds bars.',
    ),
    amount('narration_volume', 'Narration volume', 'number', 1, 0, 2, false, "Volume of each scene's narration. 1 is unchanged."),
    amount('music_volume', 'Music volume', 'number', 0.25, 0, 2, false, 'Volume of the music under everything. 0.25 sits under speech.'),
    amount(
      'clip_volume',
      "Clips' own sound",
      'number',
      null,
      0,
      2,
      false,
      'Volume of the sound the clips already have. Empty keeps it when nothing is narrated and removes it when narrations are given.',
    ),
    amount('fade_out', 'Music fade out', 'number', 2, 0, 30, false, 'Seconds over which the music fades out at the end of the film. 0 for none.'),
    flag('duck', 'Lower the music under the voice', true, 'Turn the music down while someone speaks and back up in between.'),
    flag('normalize', 'Even loudness', true, 'Bring the finished sound to -16 LUFS, the level films are played at on the web, with peaks under -1.5 dBFS.'),
    amount('voiceover_start', 'Voiceover starts at', 'number', 0.5, 0, 30, true, 'Seconds into the film where the voiceover begins.'),
    flag(
      'hold',
      'Hold for the narration',
      true,
      "When a narration runs longer than its clip, hold the clip's last frame until the narration ends. Off cuts the narration to the clip.",
    ),
  ],
  'resize-video': [
    media('video', 'Video', 'media', 'video', 'The video to reshape.'),
    ...reshapeFields(),
    amount('width', 'Width', 'integer', null, 16, 3840, false, 'Width in pixels. Empty crops or pads without enlarging the picture.'),
    choice('background', 'Bars', ['black', 'white'], 'black', true, 'Colour of the bars when the fit is contain.'),
  ],
  'extract-frame': [
    media('video', 'Video', 'media', 'video', 'The video to take the frame from.'),
    text('time', 'Time', 'last', 'Seconds from the start (for example 2.5), or first, middle or last.'),
    choice('format', 'Format', ['png', 'jpg'], 'png', true, 'png keeps every pixel; jpg is smaller.'),
  ],
  'trim-audio': [
    media('audio', 'Audio', 'media', 'audio', 'The sound to cut.'),
    ...cutFields(),
    amount('fade_in', 'Fade in', 'number', 0, 0, 30, false, 'Seconds of fade at the start. 0 for none.'),
    amount('fade_out', 'Fade out', 'number', 0, 0, 30, false, 'Seconds of fade at the end. 0 for none.'),
    audioFormat(),
  ],
  'speed-audio': [
    media('audio', 'Audio', 'media', 'audio', 'The sound to slow down or speed up.'),
    speedField(),
    choice(
      'pitch',
      'Pitch',
      ['keep', 'follow'],
      'keep',
      false,
      'keep changes the tempo only; follow lets the pitch fall when slower and rise when faster, the sound of a slowed or nightcore song.',
    ),
    choice('reverb', 'Reverb', ['none', 'light', 'heavy'], 'none', false, 'An echo tail, as on slowed + reverb edits.'),
    audioFormat(),
  ],
  'speed-video': [
    media('video', 'Video', 'media', 'video', 'The video to slow down or speed up.'),
    speedField(),
    choice(
      'pitch',
      'Pitch',
      ['keep', 'follow'],
      'keep',
      true,
      "keep changes the sound's tempo only; follow lets its pitch fall when slower and rise when faster.",
    ),
  ],
  'join-audio': [
    media('audio', 'Audio', 'media_list', 'audio', 'The sounds, in the order they play.'),
    amount('gap', 'Gap', 'number', 0, 0, 30, false, 'Seconds of silence between one sound and the next.'),
    audioFormat(),
  ],
  'mix-audio': [
    media('audio', 'Audio', 'media_list', 'audio', 'The sounds to layer. Track 1 is the first one.'),
    ...TRACKS.map((n) =>
      amount(`volume_${n}`, `Track ${n} volume`, 'number', 1, 0, 2, n > 2, `Volume of track ${n}. 1 is unchanged, 0.3 sits quietly under speech.`),
    ),
    ...TRACKS.map((n) => amount(`start_${n}`, `Track ${n} starts at`, 'number', 0, 0, null, n > 2, `Seconds before track ${n} begins.`)),
    audioFormat(),
  ],
  'resize-image': [
    media('image', 'Image', 'media', 'image', 'The image to reshape.'),
    ...reshapeFields(),
    amount('width', 'Width', 'integer', null, 1, 8192, false, 'Width in pixels. Empty crops or pads without enlarging the picture.'),
    choice(
      'format',
      'Format',
      ['original', 'png', 'jpg', 'webp'],
      'original',
      false,
      'original keeps the file type when it is png, jpg or webp (anything else becomes png).',
    ),
    choice('background', 'Bars', ['black', 'white', 'transparent'], 'black', true, 'What fills the bars when the fit is contain.'),
  ],
  'overlay-image': [
    media('base', 'Image or video', 'media', 'file', 'What the overlay is placed on. The result is the same kind of file.'),
    media('overlay', 'Overlay', 'media', 'image', 'The image to place on top, for example a logo.'),
    choice('position', 'Position', ['top-left', 'top-right', 'bottom-left', 'bottom-right', 'center'], 'bottom-right', false, 'Where the overlay sits.'),
    amount('size', 'Size', 'number', 20, 1, 100, false, "Width of the overlay as a percentage of the base's width."),
    amount('opacity', 'Opacity', 'number', 1, 0, 1, false, '1 is solid, 0.5 is half see-through.'),
    amount('margin', 'Margin', 'number', 4, 0, 25, true, "Distance from the edges as a percentage of the base's width."),
  ],
  'add-captions': [
    media('video', 'Video', 'media', 'video', 'The video to caption.'),
    text('text', 'Words', null, "The words to show: the narration's script (its spelling is kept). Empty to show what is said, as transcribed."),
    choice(
      'timing',
      'Timing',
      ['auto', 'even'],
      'auto',
      false,
      'auto shows each word as it is said, using a connected transcription provider (a fraction of a cent); even spreads the words across the video by length.',
    ),
    text('timings', 'Timings', null, 'Optional, from a transcript: [{"start":0,"end":2.1,"text":"…"}]. Given timings are used as they are.'),
    choice('style', 'Style', ['outline', 'boxed'], 'outline', false, 'outline is white text with a dark edge; boxed sits on a dark box.'),
    choice('position', 'Position', ['bottom', 'middle', 'top'], 'bottom', false, "bottom sits above the phone apps' own buttons and text."),
    choice('size', 'Size', ['small', 'medium', 'large'], 'medium', false, 'How big the words are.'),
    amount('max_words', 'Words at a time', 'integer', 6, 1, 14, false, 'The most words shown at once. 3 to 6 reads well on a phone.'),
    amount('start', 'Start', 'number', 0, 0, null, true, 'Seconds in where the captions begin, when the speech starts later.'),
    amount('end', 'End', 'number', null, null, null, true, 'Seconds in where the captions stop. Empty runs to the end; negative counts back from it.'),
    text('color', 'Colour', '#ffffff', 'Text colour, as #rrggbb.'),
  ],
  'title-card': [
    media('logo', 'Logo', 'media', 'image', 'An optional logo above the words.', true),
    media('match', 'Clip to match', 'media', 'video', 'An optional clip whose frame size the card copies, so a join adds no bars.', true),
    text('title', 'Title', null, "The main words, for example the product's name or a question."),
    text('subtitle', 'Line under it', null, 'A short line under the title.'),
    text('footer', 'Footer', null, "Small words at the bottom of the block, for example a web address or '2 free runs, no card'."),
    choice(
      'aspect',
      'Aspect ratio',
      ['9:16', '16:9', '1:1', '4:5'],
      '9:16',
      false,
      "The card's shape: the platform's when it will be posted (9:16 for TikTok, Reels and Shorts).",
    ),
    choice(
      'size_from',
      'Size from',
      ['clip', 'aspect'],
      'clip',
      false,
      "clip copies the clip's frame so a join adds no bars; aspect keeps the shape above (use it when the video is exported for a platform).",
    ),
    amount('seconds', 'Length', 'number', 2.5, 0.5, 30, false, 'Seconds the card stays on screen.'),
    text('background', 'Background', '#0e0e10', 'A colour as #rrggbb.'),
    text('text_color', 'Text colour', '#ffffff', 'A colour as #rrggbb.'),
    text('accent', 'Footer colour', '#ff6a1a', 'A colour as #rrggbb.'),
  ],
  'export-for': [
    media('video', 'Video', 'media', 'video', 'The finished video.'),
    choice(
      'platform',
      'Platform',
      ['tiktok', 'reels', 'shorts', 'youtube', 'instagram-feed', 'linkedin', 'x'],
      'tiktok',
      false,
      'Where it will be posted: its frame, length limit and loudness.',
    ),
    choice(
      'fit',
      'Fit',
      ['contain', 'cover'],
      'contain',
      false,
      'contain keeps the whole picture (bars, blurred by default); cover fills the frame and crops.',
    ),
    choice(
      'background',
      'Bars',
      ['blur', 'black', 'white'],
      'blur',
      true,
      'What fills the bars when the fit is contain: a blurred copy of the video, black or white.',
    ),
  ],
  convert: [
    media('source', 'File', 'media', 'file', 'The video, sound or image to convert.'),
    choice(
      'format',
      'Format',
      ['mp4', 'webm', 'gif', 'mp3', 'wav', 'png', 'jpg', 'webp'],
      null,
      false,
      'A video becomes mp4, webm, gif, or its sound as mp3 or wav; a sound becomes mp3 or wav; an image becomes png, jpg or webp. Empty picks mp4, mp3 or png.',
    ),
    amount('width', 'Width', 'integer', null, 16, 3840, true, 'Width in pixels. Empty keeps the size; a gif defaults to 480.'),
    amount('fps', 'Frames per second', 'integer', null, 1, 60, true, 'For a gif. Empty uses 12.'),
  ],
};

/** The tool id of a "local/…" model id naming an on-device capability, else null. */
export function localToolId(modelId: string): string | null {
  if (!modelId.startsWith(LOCAL_PREFIX)) return null;
  const id = modelId.slice(LOCAL_PREFIX.length);
  return isLocalTool(id) ? id : null;
}

export function isLocalTool(capabilityId: string): boolean {
  return capabilityById(capabilityId)?.local === true;
}

export function localToolCard(capabilityId: string): ModelCard | null {
  const capability = capabilityById(capabilityId);
  if (!capability?.local) return null;
  return {
    ...emptyModelCard(),
    provider: LOCAL_PROVIDER,
    model_id: LOCAL_PREFIX + capability.id,
    display_name: capability.label,
    category: capability.id,
    description: capability.description,
    tags: ['local', capability.output],
    price_label: 'Free · on this device',
    unit_price: 0,
    unit: 'request',
    score: 1000,
    recommended: true,
    featured: true,
  };
}

/** What model search offers for an on-device capability: its one card. */
export function localToolCards(capabilityId: string): ModelCard[] {
  const card = localToolCard(capabilityId);
  return card ? [card] : [];
}

/** A fresh deep copy of the tool's fields, free for the caller to change; empty for other models. */
export function localToolFields(modelId: string): InputField[] {
  const id = localToolId(modelId);
  const fields = id ? LOCAL_TOOL_FIELDS[id] : undefined;
  return fields ? structuredClone(fields as InputField[]) : [];
}

/** One of a step's input files, as the step preparation lists them. */
export type StepInput = {
  reference: string;
  node_id: string;
  kind: string;
  title: string;
  capability?: string | null;
};

const LOGO_WORDS = ['logo', 'watermark', 'badge', 'icon', 'overlay', 'sticker'];

function isLogoLike(input: StepInput): boolean {
  const title = input.title.toLowerCase();
  return LOGO_WORDS.some((word) => title.includes(word));
}

function nodesOf(input: StepInput | undefined): string[] {
  return input ? [input.node_id] : [];
}

function placeOverlay(base: MediaSlot, overlay: MediaSlot, inputs: StepInput[]): void {
  const images = inputs.filter((input) => input.kind === 'image');
  const video = inputs.find((input) => input.kind === 'video');
  let baseNode: StepInput | undefined;
  let overlayNode: StepInput | undefined;
  if (video) {
    baseNode = video;
    overlayNode = images.find(isLogoLike) ?? images[0];
  } else if (images.length === 1) {
    const [image] = images as [StepInput];
    if (isLogoLike(image)) overlayNode = image;
    else baseNode = image;
  } else {
    overlayNode = images.find(isLogoLike) ?? images.at(-1);
    baseNode = images.find((image) => image !== overlayNode);
  }
  base.node_ids = nodesOf(baseNode);
  overlay.node_ids = nodesOf(overlayNode);
}

function placeFilm(clips: MediaSlot, narrations: MediaSlot, music: MediaSlot, voiceover: MediaSlot | undefined, inputs: StepInput[]): void {
  const videos = inputs.filter((input) => input.kind === 'video');
  const sounds = inputs.filter((input) => input.kind === 'audio');
  let musicNode = sounds.find((sound) => sound.capability === 'music');
  if (!musicNode && (sounds.length > videos.length || (sounds.length === 1 && videos.length > 1))) {
    musicNode = sounds.at(-1);
  }
  const others = sounds.filter((sound) => sound !== musicNode);
  const [onlyOther] = others;
  const voiceoverNode = voiceover && others.length === 1 && videos.length > 1 && onlyOther?.capability === 'text-to-speech' ? onlyOther : undefined;
  clips.node_ids = videos.map((video) => video.node_id);
  music.node_ids = nodesOf(musicNode);
  narrations.node_ids = voiceoverNode ? [] : others.map((sound) => sound.node_id);
  if (voiceover) voiceover.node_ids = nodesOf(voiceoverNode);
}

/** Places a step's files into the tool's media slots after the general wiring; changes nothing else. */
export function assignToolInputs(prepared: PreparedInputs, inputs: StepInput[]): void {
  const slot = (name: string) => prepared.media.find((entry) => entry.name === name);
  const base = slot('base');
  const overlay = slot('overlay');
  if (base && overlay) placeOverlay(base, overlay, inputs);
  const clips = slot('clips');
  const narrations = slot('narrations');
  const music = slot('music');
  if (clips && narrations && music) placeFilm(clips, narrations, music, slot('voiceover'), inputs);
  const video = slot('video');
  if (video && slot('audio') && video.node_ids.length === 0) {
    const picture = inputs.find((input) => input.kind === 'video') ?? inputs.find((input) => input.kind === 'image');
    video.node_ids = nodesOf(picture);
  }
  const source = slot('source');
  if (source && source.node_ids.length === 0) {
    source.node_ids = nodesOf(inputs.find((input) => ['video', 'audio', 'image'].includes(input.kind)));
  }
}
