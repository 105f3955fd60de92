import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from "react";

/** Bubbles shown when a list appears whole: enough to fill the view, few enough to paint at once. */
const TAIL_BUBBLES = 24;
/** Bubbles added above each time the reader scrolls up to the first shown one. */
const EARLIER_BUBBLES = 60;
/**
 * Bubbles kept while a conversation grows: each append lets the oldest shown ones go beyond this, so a
 * long conversation holds a steady number of elements (appending scrolls the view to its end anyway).
 */
export const KEPT_WHILE_GROWING = TAIL_BUBBLES + EARLIER_BUBBLES;

const tailStart = (count: number) => Math.max(0, count - TAIL_BUBBLES);
const earlierStart = (start: number) => Math.max(0, start - EARLIER_BUBBLES);

/** The nearest ancestor that scrolls vertically, or null. */
function scrollerOf(el: HTMLElement | null): HTMLElement | null {
  for (let p = el?.parentElement ?? null; p; p = p.parentElement) {
    const overflow = getComputedStyle(p).overflowY;
    if (overflow === "auto" || overflow === "scroll") return p;
  }
  return null;
}

/**
 * Which bubbles of a long list are rendered: a list shown whole (another conversation: `list` changed)
 * starts with its tail; earlier bubbles join above when the reader reaches the top
 * (`sentinel` comes into view) or asks for them, and the scroll position is kept so the text under
 * the reader does not jump. Past the first bubble held, while `before` is nonzero (the conversation has
 * earlier messages not read yet; it changes as some are read), they are read with `read`; they arrive
 * as bubbles added in front, which keep the ones shown in place. Messages appended to the shown list
 * are always rendered; as it grows, bubbles beyond `KEPT_WHILE_GROWING` leave from the top (they join
 * again on request).
 */
export function useTailWindow(
  list: unknown,
  count: number,
  sentinel: RefObject<HTMLElement>,
  before: number,
  read: () => void,
) {
  const [view, setView] = useState(() => ({ list, start: tailStart(count), count, before, asked: false }));
  if (view.list !== list) setView({ list, start: tailStart(count), count, before, asked: false });
  else if (view.before !== before) {
    // Bubbles read in front: the same ones stay shown, and some of the new ones join when they were asked for.
    const added = Math.max(0, count - view.count);
    setView({ list, start: Math.max(0, view.start + added - (view.asked ? EARLIER_BUBBLES : 0)), count, before, asked: false });
  } else if (count > view.count) setView({ ...view, start: Math.max(view.start, count - KEPT_WHILE_GROWING), count });
  else if (count < view.count) setView({ ...view, count });
  // A list that shrank (compaction) still shows at least its tail.
  const start = view.list === list ? Math.min(view.start, tailStart(count)) : tailStart(count);
  const more = start > 0 || before > 0;

  const anchor = useRef<{ scroller: HTMLElement; height: number; top: number } | null>(null);
  const showEarlier = useCallback(() => {
    const scroller = scrollerOf(sentinel.current);
    anchor.current = scroller ? { scroller, height: scroller.scrollHeight, top: scroller.scrollTop } : null;
    if (start === 0) {
      setView((v) => (v.list === list ? { ...v, asked: true } : v));
      read();
      return;
    }
    // From the start shown, which a shrunken list may have moved below the stored one.
    setView((v) => (v.list === list ? { ...v, start: earlierStart(Math.min(v.start, tailStart(count))) } : v));
  }, [list, count, sentinel, start, read]);

  // Keep what the reader looks at in place as content grows above it.
  useLayoutEffect(() => {
    const a = anchor.current;
    if (!a) return;
    anchor.current = null;
    a.scroller.scrollTop = a.top + (a.scroller.scrollHeight - a.height);
  }, [start, count]);

  // The sentinel is a new element for each start, so a still-visible one is reported again.
  useEffect(() => {
    const el = sentinel.current;
    if (!el || !more || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          observer.disconnect();
          showEarlier();
        }
      },
      { root: scrollerOf(el), rootMargin: "600px 0px 0px 0px" },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [more, sentinel, showEarlier]);

  return { start, more, showEarlier };
}
