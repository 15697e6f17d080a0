import { Cpu, Sparkles } from 'lucide-react';
import { BrandMark } from '../../core/marks/BrandMark';
import { providerLabel } from './trace';

export interface TierMarkProps {
  tier: string;
  provider: string | null;
  size?: number;
}

/** What the agent thinks with: the included agent, a provider key, or neither. */
export function TierMark({ tier, provider, size = 12 }: TierMarkProps) {
  if (tier === 'included') return <Sparkles size={size} aria-hidden="true" />;
  if (tier === 'key' && provider) return <BrandMark id={provider} size={size} title={providerLabel(provider)} />;
  return <Cpu size={size} aria-hidden="true" />;
}
