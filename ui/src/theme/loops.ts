// The welcome screen's brand mark loops for as long as the screen is open, so its loops are drawn
// few times a second: the web view redraws the whole window for every change of a value, which
// under a software renderer costs about as much as a frame of content. The keyframes are sampled from
// the eased curve at LOOP_STEPS_PER_SECOND and held between samples (step-end): the same motion, with
// steps too small to see at that size. The style sheet's build (tailwind.config.js) turns these into
// rules. Pure data and arithmetic: no DOM here.
import { easeInOut } from "framer-motion";

/** How often a stepped loop changes its values. */
export const LOOP_STEPS_PER_SECOND = 6;

/** Values of a loop's properties at an offset of its cycle (0 to 1). */
export interface LoopStop {
  at: number;
  values: number[];
}

export interface SteppedLoop {
  /** The class that runs the loop, and the name of its keyframes. */
  name: string;
  seconds: number;
  /** Eased in and out between stops, as the motion library's "easeInOut". */
  stops: LoopStop[];
  /** The declarations that show the values; also the element's style at rest (the first stop). */
  render: (values: number[]) => Record<string, string>;
}

/** The rocking of the brand mark (5 s) and its pulsing glow (4.5 s). */
export const BRAND_LOOPS: SteppedLoop[] = [
  {
    name: "tolm-brand-rock",
    seconds: 5,
    stops: [0, -3, 0, 3, 0].map((deg, i) => ({ at: i / 4, values: [deg] })),
    render: ([deg]) => ({ transform: `rotate(${round(deg)}deg)` }),
  },
  {
    name: "tolm-brand-glow",
    seconds: 4.5,
    stops: [
      { at: 0, values: [0.35, 0.9] },
      { at: 0.5, values: [0.8, 1.05] },
      { at: 1, values: [0.35, 0.9] },
    ],
    render: ([opacity, scale]) => ({ opacity: `${round(opacity)}`, transform: `scale(${round(scale)})` }),
  },
];

const round = (n: number) => Math.round(n * 10_000) / 10_000 || 0;

// The motion library's own curve: the stepped loops trace what its animations traced.
export { easeInOut };

/** The loop's values at an offset of its cycle (0 to 1), on the eased curve. */
export function loopValues(loop: SteppedLoop, at: number): number[] {
  let i = 0;
  while (i < loop.stops.length - 2 && at >= loop.stops[i + 1].at) i++;
  const [from, to] = [loop.stops[i], loop.stops[i + 1]];
  const eased = easeInOut((at - from.at) / (to.at - from.at));
  return from.values.map((v, j) => v + (to.values[j] - v) * eased);
}

/**
 * The loop's values at each step of its cycle, the end of the cycle included. The brand mark's loops
 * last whole numbers of steps, so the two change at the same moments and cost one redraw.
 */
export function sampleLoop(loop: SteppedLoop, perSecond = LOOP_STEPS_PER_SECOND): LoopStop[] {
  const steps = Math.max(1, Math.round(loop.seconds * perSecond));
  return Array.from({ length: steps + 1 }, (_, k) => ({ at: k / steps, values: loopValues(loop, k / steps) }));
}

/** The style sheet's rules of a stepped loop: its keyframes, and its class at rest and running. */
export function steppedLoopRules(loop: SteppedLoop, perSecond = LOOP_STEPS_PER_SECOND) {
  const keyframes: Record<string, Record<string, string>> = {};
  for (const { at, values } of sampleLoop(loop, perSecond)) keyframes[`${round(at * 100)}%`] = loop.render(values);
  return {
    [`@keyframes ${loop.name}`]: keyframes,
    [`.${loop.name}`]: {
      ...loop.render(loop.stops[0].values),
      animation: `${loop.name} ${loop.seconds}s step-end infinite`,
    },
  };
}
