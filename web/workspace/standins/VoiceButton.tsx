// Voice input arrives with its own module; the composer keeps its place meanwhile.
export interface VoiceButtonProps {
  value: string;
  disabled: boolean;
  onChange: (text: string) => void;
  onNotice: (text: string | null) => void;
}

export function VoiceButton(_props: VoiceButtonProps) {
  return null;
}
