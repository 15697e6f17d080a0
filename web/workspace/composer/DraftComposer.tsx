// The composer with its draft: typing changes the state of this component alone, so nothing
// else on the page draws again for a key. Whatever fills or reads the draft from outside
// (examples, hints, a send, a failed send giving the text back) goes through the handle.
import { useCallback, useImperativeHandle, useRef, useState, type ReactNode, type Ref } from 'react';
import { useLatest } from '../../core/latest';
import { VoiceButton } from '../voice/VoiceButton';
import { Composer, type ComposerProps } from './Composer';

export interface ComposerHandle {
  draft: () => string;
  setDraft: (text: string) => void;
  /** Puts the focus in the text box, caret at the end, once a draft set just now is shown. */
  focus: () => void;
  /** The path a result was saved to, shown until the next key; null takes it away. */
  showSaved: (path: string | null) => void;
}

export interface DraftComposerProps extends Omit<ComposerProps, 'value' | 'onChange' | 'focusSignal' | 'voice' | 'notice' | 'onSend'> {
  ref?: Ref<ComposerHandle>;
  /** Shown in the hint line while no notice of the composer's own is up. */
  notice?: ReactNode;
  onSend: (text: string) => void;
  /** Told every change of the draft, typed or set from outside. */
  onDraftChange?: (text: string) => void;
}

export function DraftComposer({ ref, notice, onSend, onDraftChange, ...props }: DraftComposerProps) {
  const [draft, setDraftState] = useState('');
  const [focusSignal, setFocusSignal] = useState(0);
  const [voiceNotice, setVoiceNotice] = useState<string | null>(null);
  const [savedTo, setSavedTo] = useState<string | null>(null);
  const draftRef = useRef(draft);
  const changeRef = useLatest(onDraftChange);

  const setDraft = useCallback(
    (text: string) => {
      draftRef.current = text;
      setDraftState(text);
      changeRef.current?.(text);
    },
    [changeRef],
  );

  useImperativeHandle(
    ref,
    () => ({
      draft: () => draftRef.current,
      setDraft,
      focus: () => setFocusSignal((n) => n + 1),
      showSaved: setSavedTo,
    }),
    [setDraft],
  );

  const shown =
    voiceNotice !== null ? (
      <span className="voice-notice">{voiceNotice}</span>
    ) : savedTo !== null ? (
      <span className="saved-notice" role="status" title={savedTo}>
        Saved to {savedTo}
      </span>
    ) : (
      notice
    );

  return (
    <Composer
      {...props}
      value={draft}
      focusSignal={focusSignal}
      notice={shown}
      voice={<VoiceButton value={draft} disabled={props.busy} onChange={setDraft} onNotice={setVoiceNotice} />}
      onChange={(text) => {
        setDraft(text);
        setVoiceNotice(null);
        setSavedTo(null);
      }}
      onSend={() => onSend(draftRef.current)}
    />
  );
}
