import { useRef, useState, type PointerEvent } from 'react';

export interface CompareSliderProps {
  before: string;
  after: string;
  alt: string;
}

/** Where a pointer at `x` puts the divider, in percent of the box, clamped to the box. */
export function dividerAt(x: number, left: number, width: number): number {
  if (width <= 0) return 50;
  return Math.min(100, Math.max(0, ((x - left) / width) * 100));
}

/** Two pictures over each other, the earlier one shown left of a divider the user moves. */
export function CompareSlider({ before, after, alt }: CompareSliderProps) {
  const [position, setPosition] = useState(50);
  const box = useRef<HTMLDivElement>(null);
  const moveTo = (event: PointerEvent<HTMLDivElement>) => {
    const rect = box.current?.getBoundingClientRect();
    if (rect) setPosition(dividerAt(event.clientX, rect.left, rect.width));
  };
  return (
    <div
      className="compare"
      ref={box}
      onPointerDown={(event) => {
        event.currentTarget.setPointerCapture?.(event.pointerId);
        moveTo(event);
      }}
      onPointerMove={(event) => {
        if ((event.buttons & 1) === 1) moveTo(event);
      }}
    >
      <img src={after} alt={alt} draggable={false} />
      <img className="compare-before" src={before} alt="Before" draggable={false} style={{ clipPath: `inset(0 ${100 - position}% 0 0)` }} />
      {/* Before the divider, so the stylesheet can show this input's focus on the knob. */}
      <input
        className="sr-only"
        type="range"
        min={0}
        max={100}
        value={Math.round(position)}
        aria-label="Compare before and after"
        onChange={(event) => setPosition(Number(event.target.value))}
      />
      <div className="compare-line" style={{ left: `${position}%` }}>
        <span className="compare-knob" />
      </div>
      <span className="compare-tag left">Before</span>
      <span className="compare-tag right">After</span>
    </div>
  );
}
