import { useEffect, useState, type RefObject } from "react";

/** The class under which the style sheet's loops of an element and its descendants stand still. */
export const OFFSCREEN_CLASS = "tolm-offscreen";

/**
 * The class to give an element that holds loops of the style sheet: OFFSCREEN_CLASS while none of it is
 * in view (scrolled out of its list, clipped away), else none. A loop goes on redrawing where nobody
 * can see it. Where the engine cannot tell, the element counts as in view.
 */
export function usePausedOffscreen(ref: RefObject<Element | null>): string | undefined {
  const [inView, setInView] = useState(true);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const observer = new IntersectionObserver((entries) => {
      // The last entry is the element's latest state.
      setInView(entries[entries.length - 1].isIntersecting);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [ref]);
  return inView ? undefined : OFFSCREEN_CLASS;
}
