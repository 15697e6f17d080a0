// The fixed catalogue: every model capability, every on-device tool and the catch-all `other`.
// Keywords, vetoes and featured fragments are plain lower-case substrings; blanks inside a phrase count.

import type { Capability, MediaKind, OutputKind } from '../core/modelCards';

/** Extra members an on-device tool may carry. */
export type LocalExtras = { alt_inputs?: MediaKind[][]; unless?: string[] };

/** An on-device tool: no provider searches, free, marked local. */
export function localCapability(
  id: string,
  label: string,
  description: string,
  inputs: MediaKind[],
  output: OutputKind,
  keywords: string[],
  extras: LocalExtras = {},
): Capability {
  const capability: Capability = {
    id,
    label,
    description,
    inputs,
    output,
    fal: [],
    replicate_collection: null,
    replicate_query: '',
    featured: [],
    keywords,
    local: true,
  };
  if (extras.alt_inputs) capability.alt_inputs = extras.alt_inputs;
  if (extras.unless) capability.unless = extras.unless;
  return capability;
}

export const GENERATION_WORDS = [
  'generate', 'animate', 'a video of', 'an image of', 'a photo of', 'a picture of', 'a clip of',
];
export const CREATION_WORDS = [
  ...GENERATION_WORDS, 'create', 'restyle', 'turn this into', 'turn it into', 'turn the', 'cinematic',
  'bring it to life', 'make it move', 'upscale', 'extend', 'outpaint', 'expand', 'lip sync', 'lipsync',
  'lip-sync',
];
export const TRIM_WORDS = [
  'trim', 'cut the first', 'cut the last', 'cut off the', 'cut it down', 'cut it to', 'cut down to',
  'shorten', 'drop the first', 'drop the last', 'keep the first', 'keep the last', 'only the first',
  'only the last', 'the first half', 'the second half', 'seconds off',
];
export const SPEED_WORDS = [
  'slow it down', 'slow down', 'slower', 'slowed', 'slow motion', 'slow-motion', 'slowmo', 'speed it up',
  'speed up', 'faster', 'half speed', 'double speed', '2x speed', 'nightcore', 'daycore',
  'chopped and screwed', 'timelapse', 'change the speed', 'change the tempo',
];
export const JOIN_WORDS = [
  ' join ', 'stitch', 'concatenate', ' concat ', 'merge the clips', 'merge the videos', 'merge the audio',
  'merge these', 'merge them', 'combine the clips', 'combine these clips', 'combine the videos',
  'combine these videos', 'combine the audio', 'put these clips together', 'put the clips together',
  'put them together', 'one after the other', 'one after another', 'back to back', 'end to end',
  'in sequence', 'into one video', 'into a single video', 'into one clip', 'into one file', 'into one track',
  'append',
];
export const RESIZE_WORDS = [
  ' 9:16 ', ' 16:9 ', ' 1:1 ', ' 4:5 ', '9x16', '16x9', 'resize', 'aspect ratio', 'crop to', 'crop it',
  'crop this', 'crop the video', 'crop the image', 'crop the photo', 'make it vertical', 'make it square',
  'make it portrait', 'make it landscape', 'make it horizontal', 'make it widescreen', 'make this vertical',
  'make this square', 'make this portrait', 'make this landscape', 'make the video vertical',
  'make the video square', 'reframe', 'letterbox', 'pixels wide', 'px wide',
];

export const CAPABILITIES: readonly Capability[] = [
  {
    id: 'text-to-image',
    label: 'Generate image',
    description: 'Create an image from a text description',
    inputs: [],
    output: 'image',
    fal: [['text-to-image', '']],
    replicate_collection: 'text-to-image',
    replicate_query: 'text to image',
    featured: ['nano-banana-pro', 'gpt-image-2', 'seedream', 'flux-2', 'imagen4', 'ideogram', 'recraft'],
    keywords: [
      'image of', 'picture of', 'photo of', 'illustration', 'poster', 'logo', 'render', 'draw', 'design',
      'generate', 'create', 'make a', 'make an', 'image',
    ],
  },
  {
    id: 'image-edit',
    label: 'Edit image',
    description:
      'Change, add, remove or replace things in an image, restyle or relight it; can combine several images',
    inputs: ['image'],
    output: 'image',
    fal: [['image-to-image', 'edit']],
    replicate_collection: 'image-editing',
    replicate_query: 'image editing',
    featured: ['nano-banana-pro/edit', 'gpt-image-2', 'seedream', 'flux-2', 'kontext', 'qwen-image-edit'],
    keywords: [
      'edit', 'replace', 'swap', 'remove', 'change', 'make it', 'make the', 'recolor', 'recolour',
      'turn the', 'add a', 'add the', 'put a', 'retouch', 'fix', 'relight', 'restyle', 'style',
    ],
  },
  {
    id: 'upscale-image',
    label: 'Upscale image',
    description: "Increase an image's resolution and detail",
    inputs: ['image'],
    output: 'image',
    fal: [['image-to-image', 'upscale']],
    replicate_collection: 'super-resolution',
    replicate_query: 'upscale image',
    featured: ['topaz', 'clarity', 'crystal', 'seedvr', 'recraft', 'aura-sr'],
    keywords: [
      'upscale', 'upscal', '4k', '8k', '2x', '4x', 'higher resolution', 'super resolution',
      'enhance resolution', 'sharpen',
    ],
  },
  {
    id: 'remove-background',
    label: 'Remove background',
    description: 'Cut out the subject onto a transparent background',
    inputs: ['image'],
    output: 'image',
    fal: [['image-to-image', 'background removal']],
    replicate_collection: 'remove-backgrounds',
    replicate_query: 'remove background',
    featured: ['birefnet', 'bria/background/remove', 'rembg', 'background-removal', 'remove-background'],
    keywords: [
      'remove the background', 'remove background', 'background removal', 'cut out', 'cutout',
      'transparent background', 'no background', 'isolate the',
    ],
    avoid: ['replace', 'add-background'],
  },
  {
    id: 'restore-image',
    label: 'Restore image',
    description: 'Repair, deblur, denoise or colourise an old or damaged photo',
    inputs: ['image'],
    output: 'image',
    fal: [['image-to-image', 'restore']],
    replicate_collection: 'ai-image-restoration',
    replicate_query: 'restore photo',
    featured: ['codeformer', 'gfpgan', 'restore', 'ddcolor'],
    keywords: ['restore', 'old photo', 'repair', 'colorize', 'colourize', 'scratches', 'deblur', 'denoise'],
  },
  {
    id: 'face-swap',
    label: 'Swap face',
    description: 'Put the face from one image onto a person in another image',
    inputs: ['image', 'image'],
    output: 'image',
    fal: [['image-to-image', 'face swap']],
    replicate_collection: 'face-swap',
    replicate_query: 'face swap',
    featured: ['face-swap', 'faceswap', 'face_swap'],
    keywords: [
      'face swap', 'swap face', 'faceswap', 'swap the face', 'put my face', 'replace the face', 'swap faces',
    ],
  },
  {
    id: 'text-to-video',
    label: 'Generate video',
    description: 'Create a video clip from a text description',
    inputs: [],
    output: 'video',
    fal: [['text-to-video', '']],
    replicate_collection: 'text-to-video',
    replicate_query: 'text to video',
    featured: ['veo3.1', 'kling-video/v3', 'seedance-2.5', 'h3-max', 'sora', 'wan'],
    keywords: ['video', 'clip', 'footage', 'animation', 'cinematic', 'commercial'],
  },
  {
    id: 'image-to-video',
    label: 'Animate image',
    description: 'Turn a still image into a video, optionally with a last frame or references',
    inputs: ['image'],
    output: 'video',
    fal: [['image-to-video', '']],
    replicate_collection: 'image-to-video',
    replicate_query: 'image to video',
    featured: ['kling-video/v3', 'veo3.1', 'seedance-2.5', 'h3-max', 'wan', 'ltx'],
    keywords: [
      'video', 'animate', 'turntable', 'motion', 'clip', 'footage', 'bring it to life', 'make it move',
      'cinematic',
    ],
  },
  {
    id: 'video-edit',
    label: 'Edit video',
    description: 'Restyle a video or change, add or remove things in it',
    inputs: ['video'],
    output: 'video',
    fal: [['video-to-video', 'edit']],
    replicate_collection: 'video-editing',
    replicate_query: 'video editing',
    featured: ['kling-video/o3', 'aleph', 'wan', 'luma', 'edit'],
    keywords: [
      'edit the video', 'change the video', 'restyle', 'in the video', 'from the video', 'video to video',
    ],
  },
  {
    id: 'upscale-video',
    label: 'Upscale video',
    description: "Increase a video's resolution, sharpness or frame rate",
    inputs: ['video'],
    output: 'video',
    fal: [['video-to-video', 'upscale']],
    replicate_collection: 'ai-enhance-videos',
    replicate_query: 'video upscale',
    featured: ['topaz/upscale', 'flux-video-upscale', 'seedvr', 'upscale'],
    keywords: [
      'upscale', '4k', 'enhance', 'sharpen', 'higher resolution', 'super resolution', 'frame rate', '60fps',
    ],
    avoid: ['colorize'],
  },
  {
    id: 'lipsync',
    label: 'Lipsync',
    description: 'Make the person in a video mouth along to an audio track',
    inputs: ['video', 'audio'],
    output: 'video',
    fal: [['video-to-video', 'lipsync']],
    replicate_collection: 'lipsync',
    replicate_query: 'lipsync',
    featured: ['sync-lipsync/v3', 'sync-lipsync/v2', 'lipsync-2-pro', 'latentsync', 'lipsync'],
    keywords: ['lip sync', 'lipsync', 'lip-sync', 'sync the lips', 'sync lips', 'match the lips', 'mouth'],
  },
  {
    id: 'talking-avatar',
    label: 'Talking avatar',
    description: 'Make a person in a still image speak or sing an audio track',
    inputs: ['image', 'audio'],
    output: 'video',
    fal: [['image-to-video', 'avatar'], ['audio-to-video', '']],
    replicate_collection: null,
    replicate_query: 'talking avatar audio to video',
    featured: ['omnihuman/v1.5', 'kling-video/ai-avatar/v2', 'heygen/avatar4', 'infinitalk', 'omnihuman'],
    keywords: [
      'talking', 'avatar', 'make it speak', 'make him speak', 'make her speak', 'make them speak',
      'talking head', 'speak this', 'sing',
    ],
  },
  {
    id: 'dubbing',
    label: 'Dub video',
    description: "Translate a video's speech into another language in the same voice",
    inputs: ['video'],
    output: 'video',
    fal: [['audio-to-video', 'dubbing'], ['video-to-video', 'dubbing']],
    replicate_collection: null,
    replicate_query: 'video dubbing translation',
    featured: ['elevenlabs/dubbing', 'dubbing'],
    keywords: ['dub ', 'dubbing', 'translate the video', 'translate this video', 'in spanish', 'in french'],
  },
  {
    id: 'video-to-audio',
    label: 'Add sound to video',
    description: 'Generate matching sound effects or music for a silent video',
    inputs: ['video'],
    output: 'audio',
    fal: [['video-to-audio', '']],
    replicate_collection: null,
    replicate_query: 'video to audio sound effects',
    featured: ['mirelo', 'kling-video/video-to-audio', 'sonilo', 'mmaudio'],
    keywords: ['add sound', 'add audio', 'sound to the video', 'audio for the video', 'foley for'],
  },
  {
    id: 'text-to-speech',
    label: 'Voice',
    description: 'Speak a script aloud in a chosen voice',
    inputs: [],
    output: 'audio',
    fal: [['text-to-speech', ''], ['text-to-audio', 'tts']],
    replicate_collection: 'text-to-speech',
    replicate_query: 'text to speech',
    featured: [
      'elevenlabs/tts/eleven-v3', 'elevenlabs/tts', 'speech-2.8', 'gemini-3.1-flash-tts', 'speech-02',
    ],
    keywords: [
      'narrate', 'narration', 'voiceover', 'voice over', 'read aloud', 'read this', 'text to speech', 'tts',
      'say ', 'speak', 'voice',
    ],
  },
  {
    id: 'speech-to-text',
    label: 'Transcribe',
    description: 'Turn speech in audio or video into text',
    inputs: ['audio'],
    output: 'text',
    fal: [['speech-to-text', '']],
    replicate_collection: 'speech-to-text',
    replicate_query: 'speech to text transcription',
    featured: ['scribe-v2', 'elevenlabs/speech-to-text', 'wizper', 'whisper'],
    keywords: ['transcribe', 'transcript', 'transcription', 'subtitles', 'captions', 'speech to text'],
  },
  {
    id: 'music',
    label: 'Music',
    description: 'Compose music or a song from a description',
    inputs: [],
    output: 'audio',
    fal: [['text-to-audio', 'music']],
    replicate_collection: 'ai-music-generation',
    replicate_query: 'music generation',
    featured: ['elevenlabs/music', 'minimax-music', 'lyria', 'stable-audio', 'music'],
    keywords: [
      'music', 'song', 'soundtrack', 'beat', 'jingle', 'melody', 'instrumental', ' track', 'lofi', 'lo-fi',
      ' tune', 'anthem', 'score for',
    ],
  },
  {
    id: 'sound-effects',
    label: 'Sound effect',
    description: 'Create a sound effect or ambience from a description',
    inputs: [],
    output: 'audio',
    fal: [['text-to-audio', 'sound effects']],
    replicate_collection: null,
    replicate_query: 'sound effects generation',
    featured: ['elevenlabs/sound-effects', 'sound-effects', 'stable-audio'],
    keywords: ['sound effect', 'sfx', 'foley', 'ambience', 'whoosh'],
  },
  {
    id: 'voice-change',
    label: 'Change voice',
    description: 'Re-voice speech in another voice while keeping the timing',
    inputs: ['audio'],
    output: 'audio',
    fal: [['speech-to-speech', ''], ['audio-to-audio', 'voice']],
    replicate_collection: null,
    replicate_query: 'voice conversion',
    featured: ['chatterbox', 'voice-changer', 'speech-to-speech'],
    keywords: [
      'change the voice', 'voice changer', 'convert the voice', 'sound like', 'different voice',
      'speech to speech', 'revoice', 're-voice',
    ],
  },
  {
    id: 'audio-separate',
    label: 'Separate audio',
    description: 'Split audio into stems or isolate the voice from music and noise',
    inputs: ['audio'],
    output: 'audio',
    fal: [['audio-to-audio', 'separate']],
    replicate_collection: null,
    replicate_query: 'audio source separation',
    featured: ['audio-isolation', 'demucs', 'sam-audio'],
    keywords: [
      'separate', 'stems', 'isolate the vocals', 'remove the music', 'background noise', 'isolate voice',
      'vocals', 'denoise the audio', 'voice isolator', 'clean up the audio', 'remove the noise',
    ],
  },
  {
    id: 'remix-audio',
    label: 'Remix audio',
    description:
      "Restyle the user's own song or sound with a model that takes it as input: another genre, mood or instruments (a trap, lo-fi or acoustic version), keeping its melody and structure",
    inputs: ['audio'],
    output: 'audio',
    fal: [['audio-to-audio', 'audio-to-audio']],
    replicate_collection: null,
    replicate_query: 'music audio to audio remix',
    featured: [
      'ace-step/audio-to-audio', 'stable-audio-25/audio-to-audio', 'stable-audio-3/medium/audio-to-audio',
      'stable-audio-3/small/music/audio-to-audio',
    ],
    keywords: [
      'remix', 'version of this song', 'version of the song', 'trap style', 'trap beat', 'lo-fi version',
      'lofi version', 'acoustic version', 'make it sound like', 'turn it into a', 'convert it into a',
      'in the style of',
    ],
  },
  {
    id: 'image-to-3d',
    label: 'Image to 3D',
    description: 'Build a textured 3D model from one or more images',
    inputs: ['image'],
    output: '3d',
    fal: [['image-to-3d', '']],
    replicate_collection: '3d-models',
    replicate_query: 'image to 3d',
    featured: ['hunyuan-3d/v3.1', 'tripo3d/h3.1', 'trellis-2', 'meshy/v7.1', 'rodin'],
    keywords: ['3d', '3-d', 'mesh', 'glb', 'three-dimensional', '3d model'],
  },
  {
    id: 'text-to-3d',
    label: 'Text to 3D',
    description: 'Build a 3D model from a text description',
    inputs: [],
    output: '3d',
    fal: [['text-to-3d', '']],
    replicate_collection: '3d-models',
    replicate_query: 'text to 3d',
    featured: ['hunyuan-3d/v3.1/pro/text-to-3d', 'tripo3d/h3.1/text-to-3d', 'meshy/v7.1/text-to-3d', 'meshy'],
    keywords: ['3d', 'mesh', 'glb', '3d model'],
  },
  {
    id: '3d-edit',
    label: 'Rework 3D model',
    description: 'Rig, animate, retexture or remesh an existing 3D model',
    inputs: ['3d'],
    output: '3d',
    fal: [['3d-to-3d', '']],
    replicate_collection: null,
    replicate_query: '3d mesh',
    featured: ['meshy/rigging', 'retexture', 'smart-topology', 'remesh'],
    keywords: ['rig', 'retexture', 'remesh', 'texture the model', 'animate the model', 'topology'],
  },
  {
    id: 'describe',
    label: 'Describe',
    description: 'Caption, analyse or answer a question about an image or video',
    inputs: ['image'],
    output: 'text',
    fal: [['vision', '']],
    replicate_collection: 'vision-models',
    replicate_query: 'image captioning',
    featured: ['video-understanding', 'moondream', 'florence', 'vision'],
    keywords: [
      'describe', 'what is in', "what's in", 'caption this', 'analyze', 'analyse', 'identify', 'what does',
    ],
  },
  localCapability(
    'trim-video',
    'Trim video',
    'Cut a video down to the part between two times',
    ['video'],
    'video',
    [...TRIM_WORDS],
    {
      unless: [...GENERATION_WORDS],
    },
  ),
  localCapability(
    'join-videos',
    'Join videos',
    "Play two or more videos one after the other as one video, fitted to the first one's size",
    ['video', 'video'],
    'video',
    [...JOIN_WORDS],
    {
      unless: [...GENERATION_WORDS],
    },
  ),
  localCapability(
    'add-audio',
    'Add audio to video',
    
      'Put one or two existing audio tracks (music, voiceover) on a video, with volumes, a start offset and a fade out; or turn a still image and an audio track into a video that shows the image for as long as the audio (a poster with its music)',
    ['video', 'audio'],
    'video',
    [
      'add sound', 'add audio', 'add the audio', 'add this audio', 'add my audio', 'add music',
      'add the music', 'add this music', 'add my music', 'add the song', 'add this song',
      'add the voiceover', 'add this voiceover', 'add my voiceover', 'add the voice over',
      'add the narration', 'add this narration', 'add the soundtrack', 'add this soundtrack',
      'add the track', 'add this track', 'music under', 'under the video', 'put the music', 'put this music',
      'put the audio', 'put this audio', 'put the voiceover', 'put the song', 'put this song',
      'lay the music', 'lay the audio', 'lay the voiceover', 'replace the audio', 'replace the sound',
      'swap the audio', 'background music', 'set it to music', 'with this music', 'with this song',
      'with this audio', 'with this track', 'with the voiceover', 'with this voiceover',
    ],
    {
      alt_inputs: [['image', 'audio']],
      unless: [
        'generate', 'sound effect', 'sfx', 'foley', 'compose', 'lip sync', 'lipsync', 'lip-sync', 'the lips',
        'dub ', 'dubbing', 'translate',
      ],
    },
  ),
  localCapability(
    'assemble-film',
    'Assemble film',
    
      "Put the scenes of a film together: the clips in order, each scene's narration over its clip, music under everything, fitted to one size, as one video",
    ['video'],
    'video',
    [
      'assemble the film', 'assemble the scenes', 'assemble the video', 'put the scenes together',
      'stitch the scenes', 'cut the scenes together', 'edit the scenes together', 'combine the scenes',
      'join the scenes', 'final cut', 'assemble-film',
    ],
    {
      alt_inputs: [['video', 'audio'], ['video', 'video'], ['video', 'video', 'audio']],
      unless: [...GENERATION_WORDS],
    },
  ),
  localCapability(
    'resize-video',
    'Resize video',
    "Change a video's aspect ratio (16:9, 9:16, 1:1, 4:5) or size by cropping or padding",
    ['video'],
    'video',
    [...RESIZE_WORDS],
    {
      unless: [...CREATION_WORDS],
    },
  ),
  localCapability(
    'extract-frame',
    'Extract frame',
    'Save one frame of a video as an image: at a time in seconds, or the last frame',
    ['video'],
    'image',
    [
      'last frame', 'first frame', 'final frame', 'middle frame', 'extract a frame', 'extract the frame',
      'extract frame', 'grab a frame', 'grab the frame', 'grab frame', 'pull a frame', 'pull the frame',
      'take a frame', 'a frame from', 'frame at ', 'still from', 'a still of', 'screenshot from',
      'screenshot of the video', 'thumbnail from', 'freeze frame', 'freeze-frame',
    ],
    {
      unless: [
        'as the first frame', 'as the last frame', 'as first frame', 'as last frame', 'as its first frame',
        'as its last frame', 'as the start', 'as the end', 'generate', 'animate', 'extend',
      ],
    },
  ),
  localCapability(
    'trim-audio',
    'Trim audio',
    'Cut a sound down to the part between two times, with optional fades',
    ['audio'],
    'audio',
    [...TRIM_WORDS],
    {
      unless: [...GENERATION_WORDS],
    },
  ),
  localCapability(
    'speed-audio',
    'Change speed',
    
      'Slow a sound down or speed it up, keeping its pitch or letting the pitch fall or rise with it (a slowed or nightcore song), with optional reverb',
    ['audio'],
    'audio',
    [...SPEED_WORDS],
    {
      unless: [...GENERATION_WORDS],
    },
  ),
  localCapability(
    'speed-video',
    'Change video speed',
    'Slow a video down (slow motion) or speed it up, its sound changed with it',
    ['video'],
    'video',
    [...SPEED_WORDS],
    {
      unless: [...GENERATION_WORDS],
    },
  ),
  localCapability(
    'join-audio',
    'Join audio',
    'Play two or more sounds one after the other as one track, with an optional gap',
    ['audio', 'audio'],
    'audio',
    [...JOIN_WORDS],
    {
      unless: [...GENERATION_WORDS],
    },
  ),
  localCapability(
    'mix-audio',
    'Mix audio',
    'Layer two or more sounds on top of each other, each with its own volume and start time',
    ['audio', 'audio'],
    'audio',
    [
      ' mix ', 'mix the', 'mix these', 'mix them', 'layer the', 'layer these', 'layer them',
      'blend the audio', 'blend these', 'music under', 'under the voice', 'under the narration',
      'under the speech', 'over the music', 'on top of the music', 'on top of each other',
      'at the same time', 'duck the', 'background music',
    ],
    {
      unless: ['generate', 'compose', 'remix'],
    },
  ),
  localCapability(
    'resize-image',
    'Resize image',
    "Change an image's aspect ratio, size or file format by cropping or padding",
    ['image'],
    'image',
    [...RESIZE_WORDS],
    {
      unless: [...CREATION_WORDS],
    },
  ),
  localCapability(
    'overlay-image',
    'Overlay image',
    'Place an image (a logo, a watermark) on top of an image or a video, at a position, size and opacity',
    ['image', 'image'],
    'image',
    [
      'overlay', 'watermark', 'logo in', 'logo on', 'logo to', 'logo at', 'logo onto', 'logo over',
      'in the corner', 'in a corner', 'picture in picture', 'picture-in-picture', 'top right corner',
      'top left corner', 'bottom right corner', 'bottom left corner', 'top-right', 'top-left',
      'bottom-right', 'bottom-left',
    ],
    {
      alt_inputs: [['video', 'image']],
      unless: [...GENERATION_WORDS, 'design', 'create', 'remove', 'erase', 'poster'],
    },
  ),
  localCapability(
    'add-captions',
    'Add captions',
    
      'Burn captions into a video: the words of its narration or what is said, a few at a time, each shown as it is spoken (timed from the sound), in a style that reads on a phone',
    ['video'],
    'video',
    [
      'add captions', 'add the captions', 'add subtitles', 'add the subtitles', 'burn captions',
      'burn in captions', 'burn subtitles', 'burned-in captions', 'burnt-in captions', 'captions on',
      'subtitles on', 'caption the video', 'caption it', 'subtitle the video', 'subtitle it',
      'on-screen text', 'words on screen', 'text on screen', 'closed captions', 'open captions',
    ],
    {
      unless: [
        'generate', 'transcribe only', 'translate', 'write a caption for the post', 'instagram caption',
        'tiktok caption',
      ],
    },
  ),
  localCapability(
    'title-card',
    'Title or end card',
    
      'Make a title card or an end card as a short clip: an optional logo, a title, a line under it and a footer such as a web address, on a solid colour. Say the platform or shape it will be posted in ("for TikTok", "vertical") so the card has that shape; otherwise it copies the clip it joins',
    [],
    'video',
    [
      'title card', 'end card', 'end screen', 'endcard', 'outro card', 'intro card', 'opening card',
      'closing card', 'call to action card', 'cta card', 'card at the end', 'card at the start', 'slate',
      'title slide', 'end slide',
    ],
    {
      alt_inputs: [['image'], ['video'], ['image', 'video']],
      unless: ['business card', 'greeting card', 'generate an image', 'poster'],
    },
  ),
  localCapability(
    'export-for',
    'Export for a platform',
    
      'Fit a finished video to where it will be posted (TikTok, Reels, Shorts, YouTube, Instagram feed, LinkedIn, X): its frame, its length limit, 30 fps and the loudness that platform plays at',
    ['video'],
    'video',
    [
      'export for', 'ready for tiktok', 'ready for reels', 'ready for instagram', 'ready for youtube',
      'ready for shorts', 'ready for linkedin', 'for tiktok', 'for reels', 'for youtube shorts',
      'for shorts', 'for linkedin', 'for instagram', 'for x ', 'for twitter', 'make it postable',
      'ready to post', 'fit for tiktok', 'format for tiktok', 'format for reels',
    ],
    {
      unless: ['caption', 'subtitle', 'generate', 'write a post', 'write the post', 'hashtags'],
    },
  ),
  localCapability(
    'convert',
    'Convert',
    
      'Save a video, sound or image in another format (mp4, webm, gif; mp3, wav; png, jpg, webp). Converting a video to mp3 takes out its sound, the first step whenever speech-to-text, noise removal, audio separation or any other audio step should work on a video.',
    ['video'],
    'video',
    [
      'convert to', 'convert it to', 'convert this to', 'convert them to', 'convert the video to',
      'convert the audio to', 'convert the image to', 'to gif', 'to a gif', 'into a gif', 'as a gif',
      'as gif', ' a gif ', 'to mp4', 'to an mp4', 'as mp4', 'as an mp4', 'to webm', 'as webm', 'to mp3',
      'to an mp3', 'as mp3', 'as an mp3', 'to wav', 'as wav', 'as a wav', 'to png', 'as png', 'as a png',
      'to jpg', 'to jpeg', 'as jpg', 'as a jpg', 'as jpeg', 'as a jpeg', 'to webp', 'as webp', 'export as',
      'export it as', 'save it as a', 'change the format', 'extract the audio',
    ],
    {
      alt_inputs: [['audio'], ['image']],
      unless: ['3d', 'glb', 'transcri', 'speech', 'the voice', 'generate', 'animate'],
    },
  ),
  {
    id: 'other',
    label: 'Other',
    description: 'Anything else in the catalogues: found by searching for the task',
    inputs: [],
    output: 'file',
    fal: [],
    replicate_collection: null,
    replicate_query: '',
    featured: [],
    keywords: [],
  },
];

const BY_ID = new Map(CAPABILITIES.map((capability) => [capability.id, capability]));

export function capabilityById(id: string): Capability | undefined {
  return BY_ID.get(id);
}

/** The capability itself, or the one of that id; an unknown id fails. */
export function requireCapability(capability: Capability | string): Capability {
  if (typeof capability !== 'string') return capability;
  const found = BY_ID.get(capability);
  if (!found) throw new Error(`unknown capability ${capability}`);
  return found;
}

export function otherCapability(): Capability {
  return BY_ID.get('other') as Capability;
}

/** `inputs` first, then each of the `alt_inputs`, in order. */
export function inputListsOf(capability: Capability): MediaKind[][] {
  return [capability.inputs, ...(capability.alt_inputs ?? [])];
}
