import { useEffect, useState, type RefObject } from "react";

/**
 * Whether any of the element is in view (not scrolled out of its list, not clipped away): loops it
 * holds are held while it is not, as a loop goes on redrawing where nobody can see it. Where the
 * engine cannot tell, the element counts as in view.
 */
export function useInView(ref: RefObject<Element | null>): boolean {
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
  return inView;
}
