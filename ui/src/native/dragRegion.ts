/**
 * Marks an element as a window drag region; the window's injected script moves the window. Value ""
 * or "true": presses on the element itself only; "deep": the element and everything inside it;
 * "false": never, for the element and what lies under it.
 */
export const DRAG_REGION_ATTR = "data-tolm-drag-region";

/** Props that make an element a drag region reacting only to presses on its own surface. */
export const dragRegionSelf = { [DRAG_REGION_ATTR]: "" } as const;
