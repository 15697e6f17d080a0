import { useEffect, useRef, useState, type ChangeEvent, type ClipboardEvent } from 'react';
import './CodeInput.css';

export const CODE_LENGTH = 6;

/** The digits of a typed or pasted text, at most six. */
function codeDigits(text: string): string {
  return text.replace(/[^0-9]/g, '').slice(0, CODE_LENGTH);
}

export interface CodeInputProps {
  value: string;
  onChange: (digits: string) => void;
  onComplete: (digits: string) => void;
  disabled?: boolean;
  /** Counts the codes the service turned down: after each, the field takes the focus with its text selected, to type again. */
  rejected?: number;
  /** The id of the message that says why the code was turned down, while it shows. */
  errorId?: string;
}

/** Six boxes over one transparent field, so typing, pasting and autofill all work as usual. */
export function CodeInput({ value, onChange, onComplete, disabled = false, rejected = 0, errorId }: CodeInputProps) {
  const input = useRef<HTMLInputElement>(null);
  const [focused, setFocused] = useState(true);

  useEffect(() => {
    input.current?.focus();
  }, []);

  // The field is disabled while a code is checked, which drops the focus; a turned-down code brings it back.
  useEffect(() => {
    if (rejected === 0 || disabled) return;
    input.current?.focus();
    input.current?.select();
  }, [rejected, disabled]);

  const change = (event: ChangeEvent<HTMLInputElement>) => {
    const digits = codeDigits(event.target.value);
    onChange(digits);
    if (digits.length === CODE_LENGTH) onComplete(digits);
  };

  // A pasted code replaces the field whole; the field's length limit would otherwise cut a
  // formatted code such as "123 456" before its digits are picked out.
  const paste = (event: ClipboardEvent<HTMLInputElement>) => {
    const digits = codeDigits(event.clipboardData.getData('text'));
    if (digits.length === 0) return;
    event.preventDefault();
    onChange(digits);
    if (digits.length === CODE_LENGTH) onComplete(digits);
  };

  const active = Math.min(value.length, CODE_LENGTH - 1);
  return (
    <div className={`otp${disabled ? ' disabled' : ''}`} onClick={() => input.current?.focus()}>
      <input
        ref={input}
        className="otp-input"
        type="text"
        inputMode="numeric"
        autoComplete="one-time-code"
        aria-label="6-digit code"
        aria-invalid={rejected > 0 && errorId !== undefined}
        aria-describedby={errorId}
        maxLength={CODE_LENGTH}
        value={value}
        disabled={disabled}
        onChange={change}
        onPaste={paste}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
      />
      <div className="otp-boxes" aria-hidden="true">
        {Array.from({ length: CODE_LENGTH }, (_, index) => {
          const digit = value[index];
          const isActive = focused && !disabled && index === active;
          return (
            <div key={index} className={`otp-box${digit ? ' filled' : ''}${isActive ? ' active' : ''}`}>
              {digit ?? (isActive ? <span className="otp-caret" /> : null)}
            </div>
          );
        })}
      </div>
    </div>
  );
}
