// The composer's microphone button: speak, and the words are added to the draft.
import { LoaderCircle, Mic, Square } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import './voice.css';
import { microphoneAvailable, startRecording, type VoiceRecording } from './recorder';

export interface VoiceButtonProps {
  value: string;
  disabled: boolean;
  onChange: (text: string) => void;
  onNotice: (text: string | null) => void;
  onDone?: (text: string) => void;
}

type Phase = 'idle' | 'listening' | 'transcribing';

const NOTHING_HEARD = "I didn't catch any words.";

export function VoiceButton({ value, disabled, onChange, onNotice, onDone }: VoiceButtonProps) {
  const [phase, setPhase] = useState<Phase>('idle');
  const recording = useRef<VoiceRecording | null>(null);
  const base = useRef('');
  const failure = useRef<string | null>(null);
  const opening = useRef(false);
  const mounted = useRef(true);

  // A recording still open when the button goes away is dropped, and the microphone released.
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      recording.current?.cancel();
      recording.current = null;
    };
  }, []);

  useEffect(() => {
    if (phase !== 'listening') return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      recording.current?.cancel();
      recording.current = null;
      setPhase('idle');
      onChange(base.current);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [phase, onChange]);

  if (!microphoneAvailable()) return null;

  const start = async () => {
    // A second click while the microphone opens would open it twice.
    if (opening.current) return;
    opening.current = true;
    onNotice(null);
    base.current = value.trim();
    failure.current = null;
    try {
      const opened = await startRecording((text) => {
        failure.current = text;
      });
      // Gone while the microphone opened: release it at once.
      if (!mounted.current) {
        opened.cancel();
        return;
      }
      recording.current = opened;
      setPhase('listening');
    } catch (error) {
      const message = error instanceof Error ? error.message : '';
      onNotice(message || 'The microphone could not be started.');
    } finally {
      opening.current = false;
    }
  };

  const stop = async () => {
    const current = recording.current;
    recording.current = null;
    if (!current) return;
    setPhase('transcribing');
    const heard = await current.stop();
    setPhase('idle');
    if (heard !== '') {
      const next = (base.current ? `${base.current} ${heard}` : heard).trim();
      onChange(next);
      onDone?.(next);
    } else {
      onNotice(failure.current ?? NOTHING_HEARD);
    }
  };

  const label = phase === 'transcribing' ? 'Writing down what you said' : phase === 'listening' ? 'Stop listening' : 'Speak instead of typing';
  return (
    <button
      type="button"
      className={phase === 'listening' ? 'btn icon ghost voice-btn on' : 'btn icon ghost voice-btn'}
      aria-pressed={phase === 'listening'}
      title={label}
      aria-label={label}
      disabled={disabled || phase === 'transcribing'}
      onClick={() => (phase === 'listening' ? stop() : start())}
    >
      {phase === 'transcribing' ? (
        <LoaderCircle size={16} className="spin" aria-hidden="true" />
      ) : phase === 'listening' ? (
        <Square size={14} fill="currentColor" aria-hidden="true" />
      ) : (
        <Mic size={16} aria-hidden="true" />
      )}
      {phase === 'listening' && <span className="voice-pulse" aria-hidden="true" />}
    </button>
  );
}
