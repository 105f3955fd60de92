import { describe, expect, it } from "vitest";
import { BRAND_LOOPS, CARD_LOOPS, easeInOut, loopFrames, loopRestRule, loopValues, sampleLoop, STEPPED_LOOPS } from "./loops";

describe("stepped loops", () => {
  it("follow the motion library's easeInOut curve", () => {
    // cubic-bezier(0.42, 0, 0.58, 1): slow at both ends, symmetric about the middle.
    expect(easeInOut(0)).toBe(0);
    expect(easeInOut(1)).toBe(1);
    expect(easeInOut(0.5)).toBeCloseTo(0.5, 6);
    expect(easeInOut(0.25)).toBeCloseTo(0.1291, 3);
    expect(easeInOut(0.25) + easeInOut(0.75)).toBeCloseTo(1, 6);
  });

  it("pass through every stop of their loops, eased between them", () => {
    for (const loop of STEPPED_LOOPS) {
      for (const stop of loop.stops) expect(loopValues(loop, stop.at)).toEqual(stop.values.map((v) => expect.closeTo(v, 9)));
    }
    const [rock] = BRAND_LOOPS;
    // An eighth of the way to the first stop the mark has turned less than an eighth of 3°.
    expect(loopValues(rock, 1 / 32)[0]).toBeLessThan(0);
    expect(loopValues(rock, 1 / 32)[0]).toBeGreaterThan(-3 / 8);
    // The sheen waits out of sight for the rest of its cycle.
    const sheen = CARD_LOOPS[1];
    expect(loopValues(sheen, 0.7)).toEqual([420]);
  });

  it.each([
    ["brand mark", BRAND_LOOPS],
    ["card of the conversation being started", CARD_LOOPS],
  ])("the %s's loops change a few times a second, all at the same moments", (_name, loops) => {
    const rate = loops[0].stepsPerSecond;
    expect(rate).toBeLessThanOrEqual(8);
    for (const loop of loops) {
      expect(loop.stepsPerSecond).toBe(rate);
      const samples = sampleLoop(loop);
      // Whole steps of the same length: the loops' changes coincide, and cost one redraw.
      expect(loop.seconds * rate).toBeCloseTo(samples.length - 1, 9);
      samples.forEach((s, k) => expect(s.at * loop.seconds).toBeCloseTo(k / rate, 9));
      // The cycle's last sample is its last stop: nothing is cut short.
      expect(samples[samples.length - 1].values).toEqual(loop.stops[loop.stops.length - 1].values.map((v) => expect.closeTo(v, 9)));
    }
  });

  it("rest where they start, which is also how reduced motion leaves them, and show one frame per step of a cycle", () => {
    const [rock, glow] = BRAND_LOOPS;
    expect(loopRestRule(rock)).toEqual({ ".tolm-brand-rock": { transform: "rotate(0deg)" } });
    expect(loopRestRule(glow)).toEqual({ ".tolm-brand-glow": { opacity: "0.35", transform: "scale(0.9)" } });
    const frames = loopFrames(rock);
    // The cycle's end is its start again: not shown twice.
    expect(frames).toHaveLength(5 * rock.stepsPerSecond);
    expect(frames[0]).toEqual({ transform: "rotate(0deg)" });
    expect(frames[frames.length / 2]).toEqual({ transform: "rotate(0deg)" });
    // The sheen starts, and rests, out of sight before the card's left edge.
    const sheen = CARD_LOOPS[1];
    expect(loopRestRule(sheen)).toEqual({ ".tolm-sheen": { transform: "translateX(-120%)" } });
    expect(loopFrames(sheen)[0]).toEqual({ transform: "translateX(-120%)" });
  });
});
