import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BRAND_LOOPS, CARD_LOOPS, loopFrames, type SteppedLoop } from "../theme/loops";
import { LoopClock, type LoopHandle } from "./loopClock";

const [ROCK, GLOW] = BRAND_LOOPS;
const [DOT, SHEEN] = CARD_LOOPS;

const setVisibility = (state: DocumentVisibilityState) => {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
  document.dispatchEvent(new Event("visibilitychange"));
};

/** A media query for reduced motion whose answer the test sets. */
function reducedMotion(matches: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches,
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  vi.stubGlobal("matchMedia", () => query);
  return {
    listeners,
    set(to: boolean) {
      query.matches = to;
      for (const l of listeners) l();
    },
  };
}

const styleOf = (el: HTMLElement, loop: SteppedLoop) =>
  Object.fromEntries(Object.keys(loop.render(loop.stops[0].values)).map((p) => [p, el.style.getPropertyValue(p)]));
const frame = (loop: SteppedLoop, k: number) => {
  const frames = loopFrames(loop);
  return frames[k % frames.length];
};
const stepOf = (loop: SteppedLoop) => 1000 / loop.stepsPerSecond;

describe("the clock of the page's loops", () => {
  let clock: { add: LoopClock["add"]; readonly ticking: boolean };
  let started: LoopHandle[];
  beforeEach(() => {
    vi.useFakeTimers();
    const real = new LoopClock(document);
    started = [];
    clock = {
      add: (el, loop) => {
        const handle = real.add(el, loop);
        started.push(handle);
        return handle;
      },
      get ticking() {
        return real.ticking;
      },
    };
  });
  afterEach(() => {
    for (const handle of started) handle.stop();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  it("shows each step's values through whole cycles, loops of one rate on one timer, and writes only what changes", () => {
    const [rock, glow] = [document.createElement("div"), document.createElement("div")];
    clock.add(rock, ROCK);
    clock.add(glow, GLOW);
    const cycle = loopFrames(ROCK).length;
    let elapsed = 0;
    const to = (ms: number) => {
      vi.advanceTimersByTime(ms - elapsed);
      elapsed = ms;
    };
    for (let k = 0; k <= cycle + 3; k++) {
      // Steps fall on whole milliseconds, never before their time.
      const at = Math.ceil(k * stepOf(ROCK) - 1e-6);
      if (k > 0) {
        to(at - 1);
        expect(styleOf(rock, ROCK)).toEqual(frame(ROCK, k - 1));
      }
      to(at);
      expect(styleOf(rock, ROCK)).toEqual(frame(ROCK, k));
      expect(styleOf(glow, GLOW)).toEqual(frame(GLOW, k));
      // Both loops wait for the same moment.
      expect(vi.getTimerCount()).toBe(1);
    }

    // The sheen waits out of sight for most of its cycle: nothing is written meanwhile.
    const sheen = document.createElement("div");
    const writes = vi.spyOn(sheen.style, "setProperty");
    clock.add(sheen, SHEEN);
    const frames = loopFrames(SHEEN);
    const across = frames.findIndex((f) => f.transform === "translateX(420%)");
    expect(across).toBeGreaterThan(0);
    vi.advanceTimersByTime(stepOf(SHEEN) * across);
    const written = writes.mock.calls.length;
    expect(written).toBe(across + 1);
    vi.advanceTimersByTime(stepOf(SHEEN) * (frames.length - across - 1));
    expect(writes.mock.calls.length).toBe(written);
    vi.advanceTimersByTime(stepOf(SHEEN));
    expect(sheen.style.transform).toBe("translateX(-120%)");
  });

  it("holds a loop out of view, and every loop while the page is hidden, with no timer; each goes on from where it stood", () => {
    const [dot, sheen] = [document.createElement("span"), document.createElement("div")];
    const dotLoop = clock.add(dot, DOT);
    clock.add(sheen, SHEEN);
    vi.advanceTimersByTime(stepOf(DOT) * 2);
    expect(styleOf(dot, DOT)).toEqual(frame(DOT, 2));

    dotLoop.setRunning(false);
    expect(clock.ticking).toBe(true); // the sheen goes on
    vi.advanceTimersByTime(stepOf(DOT) * 3);
    expect(styleOf(dot, DOT)).toEqual(frame(DOT, 2));
    expect(styleOf(sheen, SHEEN)).toEqual(frame(SHEEN, 5));

    setVisibility("hidden");
    expect(clock.ticking).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(10_000);
    expect(styleOf(sheen, SHEEN)).toEqual(frame(SHEEN, 5));
    setVisibility("visible");
    expect(clock.ticking).toBe(true);

    dotLoop.setRunning(true);
    expect(styleOf(dot, DOT)).toEqual(frame(DOT, 2));
    vi.advanceTimersByTime(stepOf(DOT));
    expect(styleOf(dot, DOT)).toEqual(frame(DOT, 3));
  });

  it("under reduced motion rests every loop at its first step with no timer, and moves again once it is lifted", () => {
    const motion = reducedMotion(false);
    const rock = document.createElement("div");
    clock.add(rock, ROCK);
    vi.advanceTimersByTime(stepOf(ROCK) * 3);
    expect(styleOf(rock, ROCK)).toEqual(frame(ROCK, 3));
    motion.set(true);
    expect(styleOf(rock, ROCK)).toEqual(frame(ROCK, 0));
    expect(vi.getTimerCount()).toBe(0);
    // Hiding the page and showing it again changes nothing.
    setVisibility("hidden");
    setVisibility("visible");
    expect(vi.getTimerCount()).toBe(0);
    motion.set(false);
    expect(vi.getTimerCount()).toBe(1);
    vi.advanceTimersByTime(stepOf(ROCK));
    expect(styleOf(rock, ROCK)).not.toEqual(frame(ROCK, 0));
  });

  it("leaves no timer and no listener once its last loop stops", () => {
    const motion = reducedMotion(false);
    const loops = [clock.add(document.createElement("div"), ROCK), clock.add(document.createElement("span"), DOT)];
    expect(motion.listeners.size).toBe(1);
    loops[0].stop();
    expect(clock.ticking).toBe(true);
    loops[1].stop();
    loops[1].stop();
    expect(clock.ticking).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    expect(motion.listeners.size).toBe(0);
    setVisibility("hidden");
    setVisibility("visible");
    expect(vi.getTimerCount()).toBe(0);
    // A stopped loop cannot be started again by its handle.
    loops[0].setRunning(false);
    loops[0].setRunning(true);
    expect(vi.getTimerCount()).toBe(0);
  });
});
