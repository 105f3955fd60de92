/** The root's class while the page is hidden: the style sheet's loops stand still under it. */
export const PAGE_HIDDEN_CLASS = "tolm-page-hidden";

/**
 * Keeps the root's class in step with the page's visibility (hidden while the window is minimised or
 * not shown), so no loop costs anything while nobody can see it. Returns the stop function.
 */
export function followPageVisibility(doc: Document = document): () => void {
  const apply = () => doc.documentElement.classList.toggle(PAGE_HIDDEN_CLASS, doc.visibilityState === "hidden");
  apply();
  doc.addEventListener("visibilitychange", apply);
  return () => {
    doc.removeEventListener("visibilitychange", apply);
    doc.documentElement.classList.remove(PAGE_HIDDEN_CLASS);
  };
}
