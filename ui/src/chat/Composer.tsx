import { AnimatePresence, motion } from "framer-motion";
import { useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import type { ModelEntry, SlashCommandEntry } from "../api/types";
import type { ModelPickerProps } from "./ModelPicker";
import { modKey } from "../lib/platform";
import { mergeClasses } from "../lib/mergeClasses";
import { SendIcon } from "../ui/icons";
import { ModelPicker } from "./ModelPicker";
import { chosenText, slashMatches } from "./slashCompletion";

export interface ComposerProps {
  slashCommands: SlashCommandEntry[];
  busy: boolean;
  onSubmit: (text: string) => void;
  models: ModelEntry[];
  activeModel: string;
  onModelChange: (model: string) => void;
  facade?: ModelPickerProps["facade"];
}

const MIN_HEIGHT = 24;
const MAX_HEIGHT = 220;

export function Composer({ slashCommands, busy, onSubmit, models, activeModel, onModelChange, facade }: ComposerProps) {
  const [text, setTextState] = useState("");
  // The latest text, also between an event and the next render (a fast double Enter).
  const textRef = useRef("");
  const [highlight, setHighlight] = useState(0);
  const area = useRef<HTMLTextAreaElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const setText = (value: string) => {
    textRef.current = value;
    setTextState(value);
    setHighlight(0);
  };

  const matches = slashMatches(slashCommands, text);
  const listOpen = matches.length > 0;

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(MAX_HEIGHT, Math.max(MIN_HEIGHT, el.scrollHeight))}px`;
  }, [text]);

  useLayoutEffect(() => {
    listRef.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: "nearest" });
  }, [highlight]);

  const submit = () => {
    if (busy) return;
    const current = textRef.current;
    if (current.trim() === "") return;
    setText("");
    onSubmit(current);
  };

  const choose = (entry: SlashCommandEntry) => {
    const submitted = chosenText(entry, textRef.current);
    setText("");
    onSubmit(submitted);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    // Enter that confirms an input method's composition is not a send.
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    const mod = e.metaKey || e.ctrlKey;
    if (listOpen) {
      if (e.key === "ArrowDown") {
        e.preventDefault();
        setHighlight((h) => (h + 1) % matches.length);
      } else if (e.key === "ArrowUp") {
        e.preventDefault();
        setHighlight((h) => (h - 1 + matches.length) % matches.length);
      } else if (e.key === "Tab" || (e.key === "Enter" && !e.shiftKey)) {
        e.preventDefault();
        choose(matches[Math.min(highlight, matches.length - 1)]);
      } else if (e.key === "Escape") {
        e.preventDefault();
        setText("");
      } else if (e.key === "Enter" && e.shiftKey && mod) {
        e.preventDefault();
        submit();
      }
      return;
    }
    if (e.key === "Enter" && (!e.shiftKey || mod)) {
      e.preventDefault();
      submit();
    }
  };

  const blank = text.trim() === "";
  return (
    <div className="relative mx-auto w-full max-w-[784px] px-[21px] pb-4">
      <AnimatePresence>
        {listOpen && (
          <motion.div
            ref={listRef}
            role="listbox"
            aria-label="Slash commands"
            initial={{ opacity: 0, y: 4 }}
            animate={{ opacity: 1, y: 0 }}
            exit={{ opacity: 0, y: 4 }}
            transition={{ duration: 0.14 }}
            className="absolute bottom-full left-[21px] right-[21px] z-10 mb-2 max-h-[280px] overflow-auto rounded-xl border border-solid border-ink/[0.08] bg-zinc-900/95 py-1 shadow-2xl backdrop-blur"
          >
            {matches.map((entry, i) => (
              <div
                key={entry.command}
                role="option"
                aria-selected={i === highlight}
                onMouseDown={(e) => {
                  e.preventDefault(); // keeps the focus in the text area
                  choose(entry);
                }}
                onMouseEnter={() => setHighlight(i)}
                className={mergeClasses(
                  "flex cursor-default items-center gap-3 px-3 py-1.5 text-[12.5px]",
                  i === highlight && "bg-violet-500/15",
                )}
              >
                <span className="w-[180px] shrink-0 truncate font-mono text-violet-300">{entry.command}</span>
                <span className="min-w-0 truncate text-ink/45">{entry.description}</span>
              </div>
            ))}
          </motion.div>
        )}
      </AnimatePresence>
      {/* In a narrow pane the model picker and the send button wrap below the message field rather than
          squeezing it. */}
      <div className="flex flex-wrap items-end gap-2 rounded-2xl border border-solid border-ink/[0.08] bg-ink/[0.03] px-3 py-2.5 focus-within:border-violet-400/30">
        <textarea
          ref={area}
          rows={1}
          aria-label="Message"
          value={text}
          placeholder={`Message Tolm…   /  for commands   ${modKey()}↵ to send`}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
          className="min-h-[24px] min-w-[12rem] flex-[1_1_12rem] resize-none overflow-y-auto border-0 bg-transparent font-sans text-[13.5px] leading-[22px] text-ink/90 outline-none placeholder:text-ink/30"
        />
        <div className="ml-auto flex shrink-0 items-end gap-2">
          <ModelPicker models={models} activeModel={activeModel} onChange={onModelChange} facade={facade} />
          <button
            type="button"
            aria-label="Send"
            disabled={busy || blank}
            onClick={submit}
            className="inline-flex h-7 w-7 shrink-0 items-center justify-center rounded-full border-0 bg-violet-500/80 text-white hover:bg-violet-500 disabled:cursor-not-allowed disabled:opacity-40"
          >
            {busy ? (
              <span
                aria-hidden="true"
                className="block h-3.5 w-3.5 animate-spin rounded-full border-2 border-solid border-ink/30 border-t-ink"
              />
            ) : (
              <SendIcon className="h-3.5 w-3.5" />
            )}
          </button>
        </div>
      </div>
    </div>
  );
}
