/** The product's logo in the current text colour: two mirrored right-angled triangles. */
export function LogoMark({ size = 16, className }: { size?: number; className?: string }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" fill="currentColor" aria-hidden="true" className={className}>
      <path d="M4 60 L26.4 15.2 Q30 8 30 16 L30 60 Z" />
      <path d="M60 60 L37.6 15.2 Q34 8 34 16 L34 60 Z" />
    </svg>
  );
}
