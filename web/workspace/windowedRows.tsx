// Keeps only the rows near the viewport of a long list in the page; the rest are space of their
// measured (or estimated) height. Rows are measured as they are drawn, so media that loads later
// and grows a row moves the rows after it.
import {
  defaultRangeExtractor,
  elementScroll,
  measureElement as measuredSize,
  observeElementOffset,
  observeElementRect,
  useVirtualizer,
  type Range,
  type Rect,
  type VirtualItem,
  type Virtualizer,
} from '@tanstack/react-virtual';
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type ReactNode } from 'react';
import { useLatest } from '../core/latest';
import { noteListMovedItself } from './listMoves';

/**
 * The viewport assumed while the list has no size of its own (not laid out yet, or a page
 * without layout): enough rows for a screen, never the whole list.
 */
export const UNSIZED_VIEW_PX = 2000;

export interface WindowedRowsOptions {
  /** Stable keys of all rows, in order. */
  keys: readonly string[];
  /** A first guess at a row's height before it is drawn. */
  estimate: (index: number) => number;
  /** Space between rows, as the stylesheet would put it. */
  gap: number;
  /** Rows drawn beyond each edge of the viewport, so short scrolls and Tab find them ready. */
  overscan: number;
  /** The scrolling element the rows' window sits in. */
  scrollElement: (window: HTMLElement) => HTMLElement | null;
}

export interface WindowedRows {
  /** The list has reported a size of its own: the rows drawn are those of its real viewport, not a guess. */
  sized: boolean;
  /** For the element that stands for the whole list; its height is `totalSize`. */
  windowRef: (element: HTMLDivElement | null) => void;
  totalSize: number;
  /** The rows to draw, in list order: the ones near the viewport and a focused one. */
  items: readonly VirtualItem[];
  /** For each drawn row's element, which carries `data-index`. */
  measureRow: (element: HTMLElement | null) => void;
  /** A drawn row's distance from the top of the window. */
  offsetOf: (item: VirtualItem) => number;
  /** The scrolling element the window sits in, once it is on the page. */
  scrollElement: () => HTMLElement | null;
  /** Focus handlers for the window, so the row that holds the focus stays drawn. */
  onFocus: (event: FocusEvent<HTMLElement>) => void;
  onBlur: (event: FocusEvent<HTMLElement>) => void;
  virtualizer: Virtualizer<HTMLElement, HTMLElement>;
}

/**
 * The drawn indexes: the range with its overscan, and the focused row wherever it is, in order.
 * Given `drawn` (just after a jump), of the rows beyond the viewport only those drawn already.
 */
export function rowsToDraw(range: Range, focused: number | null, drawn?: (index: number) => boolean): number[] {
  const all = defaultRangeExtractor(range);
  const indexes = drawn ? all.filter((index) => (index >= range.startIndex && index <= range.endIndex) || drawn(index)) : all;
  if (focused === null || focused >= range.count || indexes.includes(focused)) return indexes;
  const at = indexes.findIndex((index) => index > focused);
  if (at < 0) indexes.push(focused);
  else indexes.splice(at, 0, focused);
  return indexes;
}

/**
 * A scroll of this many viewports or more at once (a page key, Home, End, a drag of the bar) is a
 * jump; a wheel's turn moves far less.
 */
export const JUMP_VIEWS = 0.5;

/** The size a list without layout is given: its own when it has one, else a screen's worth. */
export function viewRect(rect: Rect): Rect {
  return rect.height > 0 ? rect : { width: rect.width, height: UNSIZED_VIEW_PX };
}

/** The viewport guessed before the list is laid out: no list is taller than the window. */
function firstRect(): Rect {
  const height = typeof window === 'undefined' ? 0 : window.innerHeight;
  return { width: 0, height: height > 0 ? Math.min(height, UNSIZED_VIEW_PX) : UNSIZED_VIEW_PX };
}

/**
 * Whether a row's new height moves the view with it. The rows stand in flow, so a row wholly above
 * the view that changes height moves every row in view by as much, whichever way the list is being
 * scrolled: the view follows, also while it scrolls up. (The virtualizer's own rule leaves a row
 * measured again alone while the list scrolls up, which suits rows placed each on its own.) A row
 * reaching into the view keeps its top where it stands, unless it was only a guess until now.
 */
export function viewFollowsRowsAbove(item: VirtualItem, _delta: number, list: Virtualizer<HTMLElement, HTMLElement>): boolean {
  const offset = list.scrollOffset ?? 0;
  return item.end <= offset || (item.start < offset && !list.itemSizeCache.has(item.key));
}

export function useWindowedRows({ keys, estimate, gap, overscan, scrollElement }: WindowedRowsOptions): WindowedRows {
  const windowElement = useRef<HTMLDivElement | null>(null);
  const [margin, setMargin] = useState(0);
  const [sized, setSized] = useState(false);
  // After a jump the rows of the viewport are drawn in the scroll's frame, and the margins beyond
  // it in a task of their own: the frame that shows the new place draws no new row it does not show.
  const [margins, setMargins] = useState(true);
  const instance = useRef<Virtualizer<HTMLElement, HTMLElement> | null>(null);
  // The row holding the focus, kept drawn wherever the list is scrolled.
  const [focusedKey, setFocusedKey] = useState<string | null>(null);
  const indexOfKey = useMemo(() => new Map(keys.map((key, index) => [key, index])), [keys]);
  // Read once: the window's height is a layout read, and the list renders at every scroll.
  const [initialRect] = useState(firstRect);
  // A row's key changes only with the keys: the virtualizer measures the list again whenever
  // this function changes, which a scroll must not cause.
  const getItemKey = useCallback((index: number) => keys[index] ?? index, [keys]);
  // The focus handlers read the keys as they are when the focus moves.
  const keysNow = useLatest(keys);

  // Where the window starts inside the scrolling content (padding, anything above it).
  const measureMargin = useCallback((scroller: HTMLElement) => {
    const element = windowElement.current;
    if (!element) return;
    const top = element.getBoundingClientRect().top - scroller.getBoundingClientRect().top + scroller.scrollTop - scroller.clientTop;
    setMargin((was) => (Math.abs(was - top) < 0.5 ? was : top));
  }, []);

  const focusedIndex = focusedKey === null ? null : (indexOfKey.get(focusedKey) ?? null);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const drawn = margins ? null : instance.current;
      if (!drawn) return rowsToDraw(range, focusedIndex);
      return rowsToDraw(range, focusedIndex, (index) => drawn.elementsCache.get(keys[index] ?? index)?.isConnected === true);
    },
    [focusedIndex, margins, keys],
  );

  // Read once the window is on the page, never while it renders; the same function for the list's life.
  const scrollElementOf = useLatest(scrollElement);
  const getScrollElement = useCallback(() => (windowElement.current ? scrollElementOf.current(windowElement.current) : null), [scrollElementOf]);

  // React's compiler cannot memoise a hook that uses useVirtualizer (the instance changes in
  // place); the page is not built with the compiler, so that costs nothing here.
  // eslint-disable-next-line react-hooks/incompatible-library -- the windowed lists are built on this API
  const virtualizer = useVirtualizer<HTMLElement, HTMLElement>({
    count: keys.length,
    getScrollElement,
    estimateSize: estimate,
    getItemKey,
    gap,
    overscan,
    scrollMargin: margin,
    initialRect,
    rangeExtractor,
    scrollToFn: (offset, options, list) => {
      // A correction for rows measured above the view moves the view from where it stands. The
      // list's own offset is the last scroll event's or its own last write: a scroll made since
      // (earlier in this frame, before its event) would be undone by writing that offset back
      // with the correction, so then the correction starts from the view's place instead. Where
      // the view is only held short of that offset by the end of the content, the offset stands.
      const element = list.scrollElement;
      if (element && options.adjustments && options.behavior !== 'smooth') {
        const expected = Math.max(0, Math.min(offset, element.scrollHeight - element.clientHeight));
        const moved = Math.abs(element.scrollTop - expected) > 1;
        elementScroll(moved ? element.scrollTop : offset, options, list);
      } else elementScroll(offset, options, list);
      // The list moved itself, whoever watches for the user's scrolling.
      if (element && options.behavior !== 'smooth') noteListMovedItself(element);
    },
    observeElementOffset: (list, report) =>
      observeElementOffset(list, (offset, isScrolling) => {
        const was = list.scrollOffset;
        const view = list.scrollRect?.height ?? 0;
        if (was !== null && view > 0 && Math.abs(offset - was) >= JUMP_VIEWS * view) {
          setMargins(false);
          setTimeout(() => setMargins(true), 0);
        }
        report(offset, isScrolling);
      }),
    observeElementRect: (instance, report) =>
      observeElementRect(instance, (rect) => {
        if (instance.scrollElement) measureMargin(instance.scrollElement);
        setSized(rect.height > 0);
        report(viewRect(rect));
      }),
    measureElement: (element, entry, instance) => {
      // A row just drawn is measured by the observer that now watches it, after the frame's
      // own layout: reading its height here would force a layout for each new row. Rows stand
      // in flow, so until then the ones after it are placed by its real height anyway.
      if (entry === undefined && typeof ResizeObserver !== 'undefined') {
        const index = instance.indexFromElement(element);
        return instance.itemSizeCache.get(instance.options.getItemKey(index)) ?? instance.options.estimateSize(index);
      }
      // A drawn row always has a height; none means the page has no layout here: keep the guess.
      const size = measuredSize(element, entry, instance);
      return size > 0 ? size : instance.options.estimateSize(instance.indexFromElement(element));
    },
  });

  virtualizer.shouldAdjustScrollPositionOnItemSizeChange = viewFollowsRowsAbove;

  useLayoutEffect(() => {
    instance.current = virtualizer;
  }, [virtualizer]);

  const windowRef = useCallback((element: HTMLDivElement | null) => {
    windowElement.current = element;
  }, []);

  const rowKeyOf = useCallback(
    (target: EventTarget | null): string | null => {
      const row = target instanceof Element ? target.closest<HTMLElement>('[data-index]') : null;
      if (!row || !windowElement.current?.contains(row)) return null;
      return keysNow.current[Number(row.dataset.index)] ?? null;
    },
    [keysNow],
  );
  const onFocus = useCallback((event: FocusEvent<HTMLElement>) => setFocusedKey(rowKeyOf(event.target)), [rowKeyOf]);
  const onBlur = useCallback(
    (event: FocusEvent<HTMLElement>) => {
      // Focus moving to another row is caught by onFocus; leaving the list lets the row go.
      if (rowKeyOf(event.relatedTarget) === null) setFocusedKey(null);
    },
    [rowKeyOf],
  );

  return {
    sized,
    windowRef,
    totalSize: virtualizer.getTotalSize(),
    items: virtualizer.getVirtualItems(),
    measureRow: virtualizer.measureElement,
    offsetOf: (item) => item.start - margin,
    scrollElement: getScrollElement,
    onFocus,
    onBlur,
    virtualizer,
  };
}

export interface RowWindowProps {
  rows: WindowedRows;
  /** Number of rows in the whole list, told to assistive technology. */
  count: number;
  /**
   * A row's place in the whole list, from 1 (a list read in pages may hold a part of it); null for
   * a stand-in for rows not read yet, which is no row of the list to assistive technology.
   */
  positionOf?: (index: number) => number | null;
  className: string;
  rowClassName: string;
  children: (index: number) => ReactNode;
}

const ownPosition = (index: number) => index + 1;

/**
 * The list's stand-in, as tall as all its rows, holding the drawn ones in list order. The rows
 * stand in flow, each after the space left before it (the rows not drawn, or the gap): a
 * transform per row would make each its own paint chunk for the compositor, every frame.
 */
export function RowWindow({ rows, count, positionOf = ownPosition, className, rowClassName, children }: RowWindowProps) {
  const { windowRef, totalSize, items, measureRow, offsetOf, onFocus, onBlur } = rows;
  const drawn: ReactNode[] = [];
  let end = 0;
  for (const item of items) {
    const top = offsetOf(item);
    const position = positionOf(item.index);
    drawn.push(
      position === null ? (
        <div key={item.key.toString()} ref={measureRow} data-index={item.index} className="row-stand-in" aria-hidden="true" style={{ marginTop: top - end }}>
          {children(item.index)}
        </div>
      ) : (
        <div
          key={item.key.toString()}
          ref={measureRow}
          data-index={item.index}
          className={rowClassName}
          role="listitem"
          aria-setsize={count}
          aria-posinset={position}
          style={{ marginTop: top - end }}
        >
          {children(item.index)}
        </div>
      ),
    );
    end = top + item.size;
  }
  return (
    <div ref={windowRef} className={className} role="list" style={{ height: totalSize }} onFocus={onFocus} onBlur={onBlur}>
      {drawn}
    </div>
  );
}
