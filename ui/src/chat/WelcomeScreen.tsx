import { motion } from "framer-motion";
import { useRef, useState, type ComponentType, type SVGProps } from "react";
import { BRAND_LOOPS } from "../theme/loops";
import { BrandMark } from "../ui/BrandMark";
import { useSteppedLoop } from "../ui/loopClock";
import { useInView } from "../ui/pauseOffscreen";
import {
  BoltIcon, BrainIcon, CodeIcon, ImageIcon, PlugIcon, SearchIcon, SparklesIcon, TerminalIcon,
} from "../ui/icons";

const CAPABILITIES: { title: string; line: string; icon: ComponentType<SVGProps<SVGSVGElement>> }[] = [
  { title: "Code", line: "Read, edit, refactor, debug, run tests.", icon: CodeIcon },
  { title: "Vision", line: "Describe images, OCR, sample video frames.", icon: ImageIcon },
  { title: "Generate", line: "Local SDXL / Flux via managed ComfyUI.", icon: SparklesIcon },
  { title: "Remember", line: "Per-project observations + memory.", icon: BrainIcon },
  { title: "MCP", line: "Connect Model Context Protocol servers.", icon: PlugIcon },
  { title: "Shell", line: "Run commands as your permission rules allow.", icon: TerminalIcon },
  { title: "Search", line: "Grep code, find files, navigate repos.", icon: SearchIcon },
  { title: "Tools", line: "Tool-calling agent loop with auto-compact.", icon: BoltIcon },
];

export const PROMPT_HINTS = [
  "Explain the agent loop in tolm-core",
  "What changed on this branch?",
  "Generate a cartoon character for my daughter",
  "Read the file at ./README.md",
  "Search for TODO across the repo",
  "Summarize the last 5 commits",
];

const SPARKLE_SPOTS = [
  { left: "6%", top: "-4px" }, { left: "48%", top: "-5px" }, { right: "5%", top: "10%" },
  { right: "-4px", bottom: "18%" }, { left: "30%", bottom: "-5px" }, { left: "-4px", top: "45%" },
];

const EASE = [0.22, 1, 0.36, 1] as const;
const fadeIn = (delay: number) => ({
  initial: { opacity: 0, y: 6 },
  animate: { opacity: 1, y: 0 },
  transition: { delay, duration: 0.4, ease: EASE },
});

function CapabilityCard({ title, line, icon: Icon, index }: (typeof CAPABILITIES)[number] & { index: number }) {
  const [hover, setHover] = useState(false);
  return (
    <motion.div
      {...fadeIn(0.3 + index * 0.03)}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      className="relative flex items-start gap-2.5 rounded-xl border border-solid border-ink/[0.05] bg-ink/[0.025] px-3 py-2.5 hover:bg-ink/[0.04]"
    >
      <Icon className="mt-0.5 h-4 w-4 shrink-0 text-violet-300" />
      <div className="min-w-0">
        <div className="text-[12.5px] font-semibold text-ink/85">{title}</div>
        <div className="text-[11.5px] text-ink/45">{line}</div>
      </div>
      {hover &&
        SPARKLE_SPOTS.map((spot, i) => (
          <span
            key={i}
            aria-hidden="true"
            className="tolm-sparkle pointer-events-none absolute h-1 w-1 rounded-full bg-violet-300"
            style={{ ...spot, animationDelay: `${i * 0.2}s` }}
          />
        ))}
    </motion.div>
  );
}

export interface WelcomeScreenProps {
  activeModel: string;
  onAction: (command: string, args: string) => void;
  onPrompt: (text: string) => void;
}

const [ROCK, GLOW] = BRAND_LOOPS;

export function WelcomeScreen({ activeModel, onAction, onPrompt }: WelcomeScreenProps) {
  const brand = useRef<HTMLDivElement>(null);
  const rock = useRef<HTMLDivElement>(null);
  const glow = useRef<HTMLDivElement>(null);
  const inView = useInView(brand);
  useSteppedLoop(rock, ROCK, inView);
  useSteppedLoop(glow, GLOW, inView);
  return (
    <div className="mx-auto flex max-w-[640px] flex-col items-center px-6 py-10 text-center">
      {/* Loops in steps (theme/loops.ts), held while scrolled out of view. */}
      <div ref={brand} className="tolm-brand">
        <div ref={rock} className="tolm-brand-rock relative">
          <div ref={glow} aria-hidden="true" className="tolm-brand-glow tolm-brand-halo absolute -inset-[66px] rounded-full" />
          <BrandMark size={56} className="relative" />
        </div>
      </div>
      <motion.h2 {...fadeIn(0.08)} className="mb-0 mt-6 text-[19px] font-semibold text-ink/95">
        What can Tolm do for you?
      </motion.h2>
      <motion.p {...fadeIn(0.18)} className="m-0 mt-1.5 text-[12px] text-ink/40">
        {activeModel !== "" ? `using ${activeModel}` : "no model selected"}
      </motion.p>
      <div className="mt-6 grid w-full grid-cols-2 gap-2 text-left">
        {CAPABILITIES.map((c, i) => (
          <CapabilityCard key={c.title} {...c} index={i} />
        ))}
      </div>
      <motion.div {...fadeIn(0.6)} className="mt-6 text-[11px] uppercase tracking-wider text-ink/30">
        try a prompt
      </motion.div>
      <div className="mt-2 flex flex-wrap justify-center gap-2">
        {PROMPT_HINTS.map((hint, i) => (
          <motion.button
            key={hint}
            type="button"
            {...fadeIn(0.6 + i * 0.04)}
            onClick={() => onPrompt(hint)}
            className="rounded-full border border-solid border-ink/[0.08] bg-ink/[0.03] px-3 py-1.5 text-[12px] text-ink/70 hover:border-violet-400/30 hover:text-ink"
          >
            {hint}
          </motion.button>
        ))}
      </div>
      <motion.div {...fadeIn(0.72)} className="mt-6 text-[11.5px] text-ink/35">
        Type <kbd className="rounded border border-solid border-ink/15 px-1 font-mono text-[10.5px]">/</kbd> for commands ·{" "}
        <button
          type="button"
          onClick={() => onAction("/help", "")}
          className="border-0 bg-transparent p-0 text-[11.5px] text-violet-300 underline hover:text-violet-200"
        >
          browse all commands
        </button>
      </motion.div>
    </div>
  );
}
