import { AudioLines, Box, File, FileText, Film, Image, type LucideIcon } from 'lucide-react';

const KINDS: Readonly<Record<string, { icon: LucideIcon; label: string }>> = {
  image: { icon: Image, label: 'Image' },
  video: { icon: Film, label: 'Video' },
  audio: { icon: AudioLines, label: 'Audio' },
  '3d': { icon: Box, label: '3D model' },
  text: { icon: FileText, label: 'Text' },
};

const OTHER = { icon: File, label: 'File' };

function kindEntry(kind: string | null | undefined) {
  return (kind && Object.hasOwn(KINDS, kind) ? KINDS[kind] : undefined) ?? OTHER;
}

export function kindLabel(kind: string | null | undefined): string {
  return kindEntry(kind).label;
}

export function KindIcon({ kind, size = 14, className }: { kind: string | null | undefined; size?: number; className?: string }) {
  const Icon = kindEntry(kind).icon;
  return <Icon size={size} className={className} />;
}
