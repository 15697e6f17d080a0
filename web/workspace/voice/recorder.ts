// Recording the user's voice with the web view's microphone and handing it to transcription.
import { appApi } from '../../api/appApi';
import { failureText } from '../../bridge/failureText';

/** The recording types tried in order, with the extension of the file sent for transcription. */
const FORMATS = [
  { type: 'audio/webm;codecs=opus', extension: 'webm' },
  { type: 'audio/mp4', extension: 'm4a' },
  { type: 'audio/webm', extension: 'webm' },
] as const;

export const RECORDING_SLICE_MS = 250;
/** A smaller recording holds no speech worth sending. */
export const MIN_SPEECH_BYTES = 2000;
export const MICROPHONE_BLOCKED = 'The microphone is blocked or missing.';

export interface RecorderFormat {
  /** Null: none is supported and the recorder picks its own. */
  type: string | null;
  extension: string;
}

export function recorderFormat(isTypeSupported: (type: string) => boolean = (type) => MediaRecorder.isTypeSupported(type)): RecorderFormat {
  for (const format of FORMATS) {
    try {
      if (isTypeSupported(format.type)) return { type: format.type, extension: format.extension };
    } catch {
      // A recorder that cannot answer supports none of them.
    }
  }
  return { type: null, extension: 'webm' };
}

export interface VoiceRecording {
  /** The transcribed text, or an empty text when there is nothing. */
  stop: () => Promise<string>;
  cancel: () => void;
}

export function microphoneAvailable(): boolean {
  return typeof navigator !== 'undefined' && typeof navigator.mediaDevices?.getUserMedia === 'function';
}

type Transcribe = (audio: Blob, fileName: string) => Promise<string>;

/** Opens the microphone and records until stopped; a failed transcription goes to onEnd. */
export async function startRecording(onEnd?: (failure: string) => void, transcribe: Transcribe = appApi.transcribe): Promise<VoiceRecording> {
  let stream: MediaStream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: true, video: false });
  } catch {
    throw new Error(MICROPHONE_BLOCKED);
  }
  const format = recorderFormat();
  let recorder: MediaRecorder;
  try {
    recorder = format.type ? new MediaRecorder(stream, { mimeType: format.type }) : new MediaRecorder(stream);
  } catch {
    // A web view that cannot record: the microphone is released and the button says it could not start.
    for (const track of stream.getTracks()) track.stop();
    throw new Error('');
  }
  const chunks: Blob[] = [];
  recorder.addEventListener('dataavailable', (event) => {
    if (event.data.size > 0) chunks.push(event.data);
  });
  const stopped = new Promise<void>((resolve) => recorder.addEventListener('stop', () => resolve(), { once: true }));
  recorder.start(RECORDING_SLICE_MS);

  const release = () => {
    if (recorder.state !== 'inactive') recorder.stop();
    for (const track of stream.getTracks()) track.stop();
  };

  return {
    async stop() {
      const wasActive = recorder.state !== 'inactive';
      release();
      if (wasActive) await stopped;
      const blob = new Blob(chunks, { type: format.type ?? 'audio/webm' });
      if (blob.size < MIN_SPEECH_BYTES) return '';
      try {
        return await transcribe(blob, `voice.${format.extension}`);
      } catch (failure) {
        onEnd?.(failureText(failure));
        return '';
      }
    },
    cancel: release,
  };
}
