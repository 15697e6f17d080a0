// Reading the agent's replies aloud with the web view's speech synthesis.
import { readStored, writeStored } from '../../core/storage';

const SPEAK_KEY = 'talvo.voice.speak';

export function canSpeak(): boolean {
  return typeof window !== 'undefined' && 'speechSynthesis' in window && typeof window.SpeechSynthesisUtterance === 'function';
}

/** The reply without the marks that read badly aloud: bold and code marks, list bullets. */
export function speakableText(text: string): string {
  return text
    .replace(/\*\*|__|`/gu, '')
    .replace(/^[-*]\s+/gmu, '')
    .trim();
}

/** The voice for a language: an exact local match, else the same base language, else the default. */
export function pickVoice(voices: readonly SpeechSynthesisVoice[], language: string): SpeechSynthesisVoice | null {
  const base = language.slice(0, 2);
  return voices.find((voice) => voice.lang === language && voice.localService) ?? voices.find((voice) => voice.lang.startsWith(base)) ?? null;
}

/** Reads a reply aloud; a new reply interrupts the one being read. */
export function speakText(text: string): void {
  if (!canSpeak()) return;
  const cleaned = speakableText(text);
  if (cleaned === '') return;
  const synthesis = window.speechSynthesis;
  synthesis.cancel();
  const utterance = new SpeechSynthesisUtterance(cleaned);
  const language = navigator.language || 'en-US';
  utterance.lang = language;
  const voice = pickVoice(synthesis.getVoices(), language);
  if (voice) utterance.voice = voice;
  synthesis.speak(utterance);
}

export function stopSpeaking(): void {
  if (canSpeak()) window.speechSynthesis.cancel();
}

export function readAloudStored(): boolean {
  return readStored(SPEAK_KEY) === 'on';
}

export function storeReadAloud(on: boolean): void {
  writeStored(SPEAK_KEY, on ? 'on' : 'off');
}
