import { Check, ListChecks, MessageCircleQuestionMark, Play, ScanSearch, Search, Sparkles, type LucideIcon } from 'lucide-react';
import { traceIcon } from './trace';

const BY_NAME: Readonly<Record<string, LucideIcon>> = {
  search: Search,
  'scan-search': ScanSearch,
  'list-checks': ListChecks,
  play: Play,
  check: Check,
  'message-circle-question-mark': MessageCircleQuestionMark,
  sparkles: Sparkles,
};

/** The icon of an agent tool in a trace list. */
export function TraceIcon({ tool, size }: { tool: string; size: number }) {
  const Icon = BY_NAME[traceIcon(tool)] ?? Sparkles;
  return <Icon size={size} aria-hidden="true" />;
}
