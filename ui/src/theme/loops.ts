// The page's endless loops (the welcome screen's brand mark, the card of the conversation being
// started) change a few times a second: the eased curve is sampled at each step and held until the
// next. Loops shown together last whole numbers of steps at one rate, so they change at the same
// moments and cost one redraw. A clock of the page's script (ui/loopClock.ts) writes the samples: while
// a style-sheet animation runs, however stepped, the web view draws a frame at every refresh of the
// display. The style sheet's build (tailwind.config.js) gives each loop's class its first sample, the
// loop at rest. Pure data and arithmetic: no DOM here.
import { easeInOut } from "framer-motion";

/** How often the brand mark's loops change their values. */
export const LOOP_STEPS_PER_SECOND = 6;

/** Values of a loop's properties at an offset of its cycle (0 to 1). */
export interface LoopStop {
  at: number;
  values: number[];
}

export interface SteppedLoop {
  /** The class of the element the loop moves. */
  name: string;
  seconds: number;
  /** How often its values change. */
  stepsPerSecond: number;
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
    stepsPerSecond: LOOP_STEPS_PER_SECOND,
    stops: [0, -3, 0, 3, 0].map((deg, i) => ({ at: i / 4, values: [deg] })),
    render: ([deg]) => ({ transform: `rotate(${round(deg)}deg)` }),
  },
  {
    name: "tolm-brand-glow",
    seconds: 4.5,
    stepsPerSecond: LOOP_STEPS_PER_SECOND,
    stops: [
      { at: 0, values: [0.35, 0.9] },
      { at: 0.5, values: [0.8, 1.05] },
      { at: 1, values: [0.35, 0.9] },
    ],
    render: ([opacity, scale]) => ({ opacity: `${round(opacity)}`, transform: `scale(${round(scale)})` }),
  },
];

/** How often the loops of the card of the conversation being started change: 8 and 15 whole steps. */
export const CARD_STEPS_PER_SECOND = 5;

/**
 * The card of the conversation being started: its pulsing dot (1.6 s), and a sheen a third of the card
 * wide that crosses it every 3 s (1.2 s across, then 1.8 s out of sight beyond its right edge; -120 %
 * and 420 % of its own width are 40 % before and 140 % along the card).
 */
export const CARD_LOOPS: SteppedLoop[] = [
  {
    name: "tolm-pulse-dot",
    seconds: 1.6,
    stepsPerSecond: CARD_STEPS_PER_SECOND,
    stops: [0.4, 1, 0.4].map((opacity, i) => ({ at: i / 2, values: [opacity] })),
    render: ([opacity]) => ({ opacity: `${round(opacity)}` }),
  },
  {
    name: "tolm-sheen",
    seconds: 3,
    stepsPerSecond: CARD_STEPS_PER_SECOND,
    stops: [
      { at: 0, values: [-120] },
      { at: 0.4, values: [420] },
      { at: 1, values: [420] },
    ],
    render: ([x]) => ({ transform: `translateX(${round(x)}%)` }),
  },
];

/** Every stepped loop of the page. */
export const STEPPED_LOOPS = [...BRAND_LOOPS, ...CARD_LOOPS];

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

/** The loop's values at each step of its cycle, the end of the cycle included. */
export function sampleLoop(loop: SteppedLoop): LoopStop[] {
  const steps = Math.max(1, Math.round(loop.seconds * loop.stepsPerSecond));
  return Array.from({ length: steps + 1 }, (_, k) => ({ at: k / steps, values: loopValues(loop, k / steps) }));
}

/** The declarations the loop shows at each step of its cycle, from the first; the cycle then repeats. */
export function loopFrames(loop: SteppedLoop): Record<string, string>[] {
  return sampleLoop(loop)
    .slice(0, -1)
    .map(({ values }) => loop.render(values));
}

/** The style sheet's rule of a stepped loop: its class at rest, the first of its frames. */
export function loopRestRule(loop: SteppedLoop) {
  return { [`.${loop.name}`]: loop.render(loop.stops[0].values) };
}
