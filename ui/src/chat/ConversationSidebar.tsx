import { motion } from "framer-motion";
import { useEffect, useRef } from "react";
import type { TranscriptSummary } from "../api/types";
import { mergeClasses } from "../lib/mergeClasses";
import { CARD_LOOPS } from "../theme/loops";
import { IconButton } from "../ui/Button";
import { PlusIcon } from "../ui/icons";
import { useSteppedLoop } from "../ui/loopClock";
import { useInView } from "../ui/pauseOffscreen";
import { groupConversations, relativeTime } from "./conversationTimes";

export interface ConversationSidebarProps {
  conversations: TranscriptSummary[];
  sessionId: string | null;
  currentPreview: string | null;
  onOpen: (sessionId: string) => void;
  onNewChat: () => void;
}

function firstLine(text: string): string {
  return text.split("\n")[0];
}

const [DOT, SHEEN] = CARD_LOOPS;

function CurrentCard({ preview, inView }: { preview: string; inView: boolean }) {
  const sheen = useRef<HTMLDivElement>(null);
  useSteppedLoop(sheen, SHEEN, inView);
  const title = Array.from(firstLine(preview)).slice(0, 60).join("");
  const chars = Array.from(preview);
  const second = chars.length > 120 ? chars.slice(0, 120).join("") + "…" : preview;
  return (
    <motion.div
      initial={{ opacity: 0, x: -8, scale: 0.96 }}
      animate={{ opacity: 1, x: 0, scale: 1 }}
      transition={{ duration: 0.32, ease: [0.22, 1, 0.36, 1] }}
      className="tolm-current-card relative overflow-hidden rounded-lg border border-solid border-violet-400/30 bg-gradient-to-br from-violet-500/20 to-purple-700/10 px-2.5 py-2"
    >
      <div
        ref={sheen}
        aria-hidden="true"
        className="tolm-sheen pointer-events-none absolute inset-y-0 w-1/3 bg-gradient-to-r from-transparent via-ink/10 to-transparent"
      />
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate text-[12.5px] font-medium text-ink/90">
          {title !== "" ? title : "New conversation"}
        </span>
        <span className="shrink-0 text-[10.5px] text-violet-200/70">now</span>
      </div>
      <div className="truncate text-[11.5px] text-ink/45">{second}</div>
    </motion.div>
  );
}

/** The conversation being started, above the stored ones; its loops stand still while scrolled away. */
function CurrentSection({ preview }: { preview: string }) {
  const section = useRef<HTMLElement>(null);
  const dot = useRef<HTMLSpanElement>(null);
  const inView = useInView(section);
  useSteppedLoop(dot, DOT, inView);
  return (
    <section ref={section} className="mb-3">
      <div className="mb-1.5 flex items-center gap-1.5 px-1 text-[10.5px] font-semibold uppercase tracking-wider text-ink/40">
        <span ref={dot} aria-hidden="true" className="tolm-pulse-dot h-1.5 w-1.5 rounded-full bg-violet-400" />
        Current
      </div>
      <CurrentCard preview={preview} inView={inView} />
    </section>
  );
}

export function ConversationSidebar({ conversations, sessionId, currentPreview, onOpen, onNewChat }: ConversationSidebarProps) {
  const list = useRef<HTMLDivElement>(null);
  const showCurrent = sessionId === null && currentPreview !== null;
  const groups = groupConversations(conversations);

  useEffect(() => {
    if (showCurrent) list.current?.scrollTo?.({ top: 0 });
  }, [showCurrent, currentPreview]);

  return (
    <nav aria-label="Conversations" className="flex h-full min-w-0 flex-col border-0 border-r border-solid border-ink/[0.05]">
      <div className="flex h-[38.5px] shrink-0 items-center justify-between px-3">
        <span className="text-[11px] font-semibold uppercase tracking-wider text-ink/40">Conversations</span>
        <IconButton size="sm" variant="ghost" aria-label="New chat" title="New chat" onClick={onNewChat}>
          <PlusIcon className="h-3.5 w-3.5" />
        </IconButton>
      </div>
      <div ref={list} className="min-h-0 flex-1 overflow-y-auto px-2 pb-3">
        {conversations.length === 0 && !showCurrent && (
          <div className="px-2 py-6 text-center text-[12px] text-ink/30">No previous chats</div>
        )}
        {showCurrent && <CurrentSection preview={currentPreview!} />}
        {groups.map((group) => (
          <section key={group.id} className="mb-3" aria-label={group.caption}>
            <div className="mb-1 px-1 text-[10.5px] font-semibold uppercase tracking-wider text-ink/35">{group.caption}</div>
            {group.rows.map((row) => (
              <button
                key={row.session_id}
                type="button"
                aria-current={row.session_id === sessionId ? "true" : undefined}
                onClick={() => onOpen(row.session_id)}
                className={mergeClasses(
                  "block w-full min-w-0 rounded-lg border-0 px-2 py-1.5 text-left transition-transform duration-[120ms] hover:translate-x-px",
                  row.session_id === sessionId ? "bg-violet-500/15" : "bg-transparent hover:bg-ink/[0.04]",
                )}
              >
                <span className="flex items-center gap-2">
                  <span className="min-w-0 flex-1 truncate text-[12.5px] text-ink/85">{row.title || "Untitled"}</span>
                  <span className="shrink-0 text-[10.5px] text-ink/35">{relativeTime(row.timestamp)}</span>
                </span>
                <span className="block truncate text-[11.5px] text-ink/40">{row.preview || "(no messages)"}</span>
              </button>
            ))}
          </section>
        ))}
      </div>
    </nav>
  );
}
