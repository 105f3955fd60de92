import { AnimatePresence, motion } from "framer-motion";
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ChatMessage } from "../api/types";
import { mergeClasses } from "../lib/mergeClasses";
import { BrandMark } from "../ui/BrandMark";
import { Collapse } from "../ui/Collapse";
import { Spinner } from "../ui/Button";
import { AlertIcon, BulbIcon, CheckIcon, ChevronDownIcon, CloseIcon, CodeIcon } from "../ui/icons";
import { buildBubbles, lastIndexes, statusText, stepName, thoughtPreview, type Bubble, type ToolStep } from "./bubbles";
import { findImagePaths } from "./images";
import { ImageCard } from "./ImageCard";
import { MessageContent } from "./MessageContent";
import { useTailWindow } from "./tailWindow";
import { summarizeArgs } from "./toolCalls";

const EASE = [0.22, 1, 0.36, 1] as const;

function AssistantLabel() {
  return (
    <div className="mb-1 flex items-center gap-2">
      <BrandMark size={22} />
      <span className="text-[10.5px] font-semibold uppercase tracking-wider text-ink/45">Tolm</span>
    </div>
  );
}

function StatusBubble({ text }: { text: string }) {
  return (
    <div className="tolm-fade-in">
      <AssistantLabel />
      <div
        role="status"
        aria-live="polite"
        className="inline-flex items-center gap-2 rounded-2xl border border-solid border-ink/[0.06] bg-ink/[0.03] px-3 py-2 text-[12.5px] text-ink/60"
      >
        <span className="tolm-status-dots" aria-hidden="true">
          <span />
          <span />
          <span />
        </span>
        {text}…
      </div>
    </div>
  );
}

function ThoughtBubble({ text, current }: { text: string; current: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <div>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="inline-flex max-w-full items-center gap-1.5 rounded-full border border-solid border-ink/[0.06] bg-ink/[0.03] px-2.5 py-1 text-[11.5px] italic text-ink/45 hover:text-ink/65"
      >
        <BulbIcon className="h-3.5 w-3.5 shrink-0" />
        <span className="shrink-0">{current ? "thinking" : "thought"}</span>
        <span className="truncate">· {thoughtPreview(text)}</span>
        <motion.span animate={{ rotate: open ? 180 : 0 }} transition={{ duration: 0.18 }} className="inline-flex">
          <ChevronDownIcon className="h-3 w-3" />
        </motion.span>
      </button>
      <Collapse open={open}>
        <div className="mt-1.5 whitespace-pre-wrap break-words rounded-lg bg-ink/[0.025] px-3 py-2 text-[12px] italic text-ink/50">
          {text}
        </div>
      </Collapse>
    </div>
  );
}

interface ToolStepCardProps {
  step: ToolStep;
  repeats: number;
  spinning: boolean;
  onAction: (command: string, args: string) => void;
}

function ToolStepCard({ step, repeats, spinning, onAction }: ToolStepCardProps) {
  const name = stepName(step);
  const resultText = step.result?.content ?? "";
  const paths = useMemo(() => findImagePaths(resultText), [resultText]);
  const [expanded, setExpanded] = useState(() => paths.length > 0 || name === "generate_image");
  const [answer, setAnswer] = useState<"yes" | "no" | null>(null);
  const error = step.status === "error";
  const summary = step.call ? summarizeArgs(step.call.arguments) : "";
  const hasResult = step.result !== null;

  const icon = spinning ? (
    <Spinner className="h-3.5 w-3.5" />
  ) : step.status === "ok" ? (
    <CheckIcon className="h-3.5 w-3.5" />
  ) : step.status === "error" ? (
    <CloseIcon className="h-3.5 w-3.5" />
  ) : (
    <CodeIcon className="h-3.5 w-3.5" />
  );

  return (
    <div
      className={mergeClasses(
        "overflow-hidden rounded-xl border border-solid",
        error ? "border-red-500/20 bg-red-500/[0.04]" : "border-violet-400/15 bg-violet-400/[0.04]",
      )}
    >
      <button
        type="button"
        disabled={!hasResult}
        aria-expanded={hasResult ? expanded : undefined}
        onClick={() => setExpanded((e) => !e)}
        className={mergeClasses(
          "flex w-full min-w-0 items-center gap-2 border-0 bg-transparent px-3 py-2 text-left text-[12px] disabled:cursor-default",
          error ? "text-red-300" : "text-violet-200",
        )}
      >
        <span className="inline-flex shrink-0">{icon}</span>
        <span className="shrink-0 font-semibold">{name}</span>
        {summary !== "" && <span className="min-w-0 truncate text-ink/40">{summary}</span>}
        {repeats > 1 && <span className="shrink-0 text-ink/50">×{repeats}</span>}
        <span className="flex-1" />
        {hasResult && (
          <ChevronDownIcon className={mergeClasses("h-3.5 w-3.5 shrink-0 transition-transform", expanded && "rotate-180")} />
        )}
      </button>
      <AnimatePresence initial={false}>
        {step.confirm && answer === null && (
          <motion.div
            initial={false}
            exit={{ height: 0, opacity: 0 }}
            transition={{ duration: 0.2, ease: EASE }}
            className="overflow-hidden"
          >
            <div className="flex flex-wrap items-center gap-2 border-0 border-t border-solid border-ink/[0.06] px-3 py-2 text-[12px] text-ink/75">
              <span className="min-w-0 flex-1">{step.confirm.prompt}</span>
              <button
                type="button"
                onClick={() => {
                  setAnswer("yes");
                  onAction(step.confirm!.action.cmd, step.confirm!.action.args ?? "");
                }}
                className="rounded-md border border-solid border-violet-300/30 bg-violet-500/25 px-2.5 py-1 text-[12px] text-ink hover:bg-violet-500/35"
              >
                {step.confirm.yesLabel}
              </button>
              <button
                type="button"
                onClick={() => setAnswer("no")}
                className="rounded-md border border-solid border-ink/10 bg-transparent px-2.5 py-1 text-[12px] text-ink/60 hover:bg-ink/5"
              >
                {step.confirm.noLabel}
              </button>
            </div>
          </motion.div>
        )}
      </AnimatePresence>
      <Collapse open={hasResult && expanded}>
        <div
          className={mergeClasses(
            "border-0 border-t border-solid px-3 py-2 text-ink/75",
            error ? "border-red-500/15 bg-red-500/[0.04]" : "border-emerald-500/15 bg-emerald-500/[0.04]",
          )}
        >
          {paths.length > 0 && (
            <div className="mb-2 flex flex-wrap gap-2">
              {paths.map((p) => (
                <ImageCard key={p} path={p} />
              ))}
            </div>
          )}
          <MessageContent text={resultText} hidePathImages={paths.length > 0} />
        </div>
      </Collapse>
    </div>
  );
}

export interface MessageListProps {
  messages: ChatMessage[];
  busy: boolean;
  onAction: (command: string, args: string) => void;
  /** Changes when another conversation is shown in place of this one. */
  listKey?: unknown;
  /**
   * Nonzero while stored messages come before `messages` and are not read yet (none when absent or 0),
   * and another value each time some of them are read in front.
   */
  unreadBefore?: number;
  /** Reads some of those; they arrive in front of `messages`. */
  onReadEarlier?: () => void;
}

const noRead = () => {};

export function MessageList({ messages, busy, onAction, listKey, unreadBefore = 0, onReadEarlier = noRead }: MessageListProps) {
  const { bubbles, last } = useMemo(() => {
    const b = buildBubbles(messages);
    return { bubbles: b, last: lastIndexes(b) };
  }, [messages]);
  // Only a few messages appended to what is shown get the entrance animation; a list shown whole (the
  // first display, an opened conversation) or read in front appears at once, so a long conversation
  // paints quickly.
  const shown = useRef({ list: listKey, count: messages.length, unread: unreadBefore, bubbles: bubbles.length, frontMessages: 0, frontBubbles: 0 });
  const prev = shown.current;
  const sameList = prev.list === listKey && prev.unread === unreadBefore;
  // How many messages and bubbles have been read in front since the list was shown: keys count from
  // the first held message, so bubbles already made stay the same elements.
  const readInFront = prev.list === listKey && !sameList;
  const frontMessages = prev.list !== listKey ? 0 : prev.frontMessages + (readInFront ? messages.length - prev.count : 0);
  const frontBubbles = prev.list !== listKey ? 0 : prev.frontBubbles + (readInFront ? bubbles.length - prev.bubbles : 0);
  const grown = sameList ? messages.length - prev.count : 0;
  const appended = grown > 0 && grown <= 4;
  const animateFrom = appended ? shown.current.count : Number.POSITIVE_INFINITY;
  const sentinel = useRef<HTMLDivElement>(null);
  const { start, more, showEarlier } = useTailWindow(listKey, bubbles.length, sentinel, unreadBefore, onReadEarlier);
  const end = useRef<HTMLDivElement>(null);

  // Before the first paint, so the view opens at its end and the sentinel above starts out of sight;
  // messages read in front leave the view where the reader has it.
  useLayoutEffect(() => {
    if (shown.current.unread === unreadBefore || shown.current.list !== listKey) {
      end.current?.scrollIntoView?.({ behavior: appended ? "smooth" : "auto", block: "end" });
    }
    shown.current = { list: listKey, count: messages.length, unread: unreadBefore, bubbles: bubbles.length, frontMessages, frontBubbles };
  }, [messages.length, listKey, appended, unreadBefore, bubbles.length, frontMessages, frontBubbles]);

  return (
    <div role="log" aria-label="Conversation" className="mx-auto flex w-full max-w-[784px] flex-col gap-[10.5px] p-[21px]">
      {more && (
        <div key={start} ref={sentinel} className="flex justify-center">
          <button
            type="button"
            onClick={showEarlier}
            className="rounded-full border border-solid border-ink/[0.06] bg-ink/[0.03] px-3 py-1 text-[11.5px] text-ink/45 hover:text-ink/70"
          >
            Show earlier messages
          </button>
        </div>
      )}
      {bubbles.slice(start).map((b, j) => {
        const i = start + j;
        return (
          <BubbleView
            key={bubbleKey(b, i - frontBubbles, frontMessages)}
            bubble={b}
            animate={"index" in b && b.index >= animateFrom}
            currentThought={busy && i === last.thought}
            spinning={busy && i === last.step && b.kind === "step" && b.step.result === null}
            onAction={onAction}
          />
        );
      })}
      {busy && <StatusBubble text={statusText(bubbles)} />}
      <div ref={end} />
    </div>
  );
}

function bubbleKey(b: Bubble, i: number, frontMessages: number): string {
  return "index" in b ? `${b.kind}-${b.index - frontMessages}` : `${b.kind}-at-${i}`;
}

interface BubbleViewProps {
  bubble: Bubble;
  animate: boolean;
  currentThought: boolean;
  spinning: boolean;
  onAction: (command: string, args: string) => void;
}

function BubbleView({ bubble, animate, currentThought, spinning, onAction }: BubbleViewProps) {
  // The entrance is a style-sheet animation: nothing is kept per message once it has played.
  const enter = animate ? "tolm-enter" : undefined;
  switch (bubble.kind) {
    case "user":
      return (
        <div className={mergeClasses("flex justify-end", enter)}>
          <div className="max-w-[760px] rounded-2xl rounded-br-md bg-gradient-to-br from-violet-500/35 to-purple-700/30 px-3.5 py-2.5 text-ink/95">
            <MessageContent text={bubble.content} />
          </div>
        </div>
      );
    case "assistant":
      return (
        <div className={enter}>
          <AssistantLabel />
          <div className="max-w-[720px] rounded-2xl rounded-tl-md border border-solid border-ink/[0.05] bg-raised px-3.5 py-2.5 text-ink/85">
            <MessageContent text={bubble.content} />
          </div>
        </div>
      );
    case "error":
      return (
        <div className={enter}>
          <AssistantLabel />
          <div
            role="alert"
            className="flex max-w-[720px] items-start gap-2.5 rounded-2xl rounded-tl-md border border-solid border-red-500/25 bg-red-500/[0.06] px-3.5 py-2.5 text-red-300"
          >
            <AlertIcon width={16} height={16} className="mt-0.5 shrink-0 text-red-400" />
            <div className="min-w-0 flex-1">
              <MessageContent text={bubble.content} />
            </div>
          </div>
        </div>
      );
    case "thought":
      return <ThoughtBubble text={bubble.text} current={currentThought} />;
    case "step":
      return <ToolStepCard step={bubble.step} repeats={bubble.repeats} spinning={spinning} onAction={onAction} />;
  }
}
