import { useEffect, useRef, type RefObject } from "react";
import { loopFrames, type SteppedLoop } from "../theme/loops";

const REDUCED_MOTION = "(prefers-reduced-motion: reduce)";

interface Entry {
  el: HTMLElement;
  frames: Record<string, string>[];
  period: number;
  /** The clock's step (of this loop's length) at which the loop started. */
  start: number;
  running: boolean;
  shown: number;
}

/** A loop on the clock. */
export interface LoopHandle {
  /** Holds the loop at its current step (false), or lets it go on (true). */
  setRunning(running: boolean): void;
  stop(): void;
}

/**
 * One timer for every stepped loop of the page: it wakes only at the loops' next step and writes an
 * element's style only where its value changes, so between steps the page asks for nothing. No timer
 * runs while no loop runs: none mounted, all held (scrolled out of view), the page hidden, or reduced
 * motion asked for (the loops then rest at their first step).
 */
export class LoopClock {
  private readonly entries = new Set<Entry>();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private origin = 0;
  private reduced: MediaQueryList | undefined;
  private readonly update = () => this.schedule();

  constructor(
    private readonly doc: Document = document,
    private readonly now: () => number = () => Date.now(),
  ) {}

  /** Whether a step is waited for. */
  get ticking(): boolean {
    return this.timer !== undefined;
  }

  /** Runs `loop` on `el` from its first step. */
  add(el: HTMLElement, loop: SteppedLoop): LoopHandle {
    if (this.entries.size === 0) this.listen();
    const period = 1000 / loop.stepsPerSecond;
    const entry: Entry = { el, frames: loopFrames(loop), period, start: this.step(period), running: true, shown: -1 };
    this.entries.add(entry);
    this.schedule();
    return {
      setRunning: (running) => {
        if (!this.entries.has(entry) || entry.running === running) return;
        // A held loop goes on from the step it stood at.
        if (running) entry.start = this.step(period) - entry.shown;
        entry.running = running;
        this.schedule();
      },
      stop: () => {
        if (!this.entries.delete(entry)) return;
        if (this.entries.size === 0) this.unlisten();
        this.schedule();
      },
    };
  }

  private step(period: number): number {
    return Math.floor((this.now() - this.origin) / period);
  }

  private listen() {
    this.origin = this.now();
    this.doc.addEventListener("visibilitychange", this.update);
    const view = this.doc.defaultView;
    this.reduced = typeof view?.matchMedia === "function" ? view.matchMedia(REDUCED_MOTION) : undefined;
    this.reduced?.addEventListener("change", this.update);
  }

  private unlisten() {
    this.doc.removeEventListener("visibilitychange", this.update);
    this.reduced?.removeEventListener("change", this.update);
    this.reduced = undefined;
  }

  /** Shows each running loop's current step and waits for the earliest next one. */
  private schedule() {
    clearTimeout(this.timer);
    this.timer = undefined;
    const still = this.reduced?.matches ?? false;
    if (this.doc.visibilityState === "hidden" && !still) return;
    const now = this.now();
    let next = Infinity;
    for (const entry of this.entries) {
      if (still) {
        this.show(entry, 0);
        continue;
      }
      if (!entry.running) continue;
      const step = this.step(entry.period);
      // Wall-clock time can step back.
      const n = entry.frames.length;
      this.show(entry, (((step - entry.start) % n) + n) % n);
      next = Math.min(next, this.origin + (step + 1) * entry.period);
    }
    // Timers count whole milliseconds: rounded down, the clock would wake just before the step.
    if (next !== Infinity) this.timer = setTimeout(this.update, Math.ceil(next - now - 1e-6));
  }

  private show(entry: Entry, index: number) {
    if (entry.shown === index) return;
    const from = entry.shown < 0 ? {} : entry.frames[entry.shown];
    for (const [property, value] of Object.entries(entry.frames[index])) {
      if (from[property] !== value) entry.el.style.setProperty(property, value);
    }
    entry.shown = index;
  }
}

let pageClock: LoopClock | undefined;

/** The page's clock of loops. */
export function loopClock(): LoopClock {
  return (pageClock ??= new LoopClock());
}

/** Runs `loop` on the element of `ref` while it is mounted; `running` false holds it where it is. */
export function useSteppedLoop(ref: RefObject<HTMLElement | null>, loop: SteppedLoop, running = true) {
  const handle = useRef<LoopHandle>();
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const started = loopClock().add(el, loop);
    handle.current = started;
    return () => {
      started.stop();
      handle.current = undefined;
    };
  }, [ref, loop]);
  useEffect(() => handle.current?.setRunning(running), [running]);
}
