import type { ChatMessage, MessageWindow, TranscriptPayload } from "../api/types";

/**
 * A stored conversation answering load_transcript as the native side does: a system message first,
 * then user and assistant messages; `save` rewrites it with another number of messages and a new time.
 */
export function storedConversation(count: number) {
  let messages: ChatMessage[] = [];
  const state = { timestamp: "" };
  const save = (n: number) => {
    messages = [
      { role: "system", content: "sys" },
      ...Array.from({ length: n - 1 }, (_, i): ChatMessage => ({ role: i % 2 ? "assistant" : "user", content: `m${i + 1}` })),
    ];
    state.timestamp = `2026-01-01T00:00:${String(n % 60).padStart(2, "0")}+00:00#${n}`;
  };
  save(count);
  return {
    get timestamp() {
      return state.timestamp;
    },
    save,
    /** The stored messages from index `from` to `to`, as the page shows them. */
    shown: (from: number, to: number) => messages.slice(from, to).filter((m) => m.role !== "system"),
    all: () => messages.filter((m) => m.role !== "system"),
    load: (sessionId: string, window: MessageWindow = {}): TranscriptPayload => {
      const base = { session_id: sessionId, model: "m", project: "", timestamp: state.timestamp };
      if (window.last === undefined && window.beforeLast === undefined) return { ...base, messages: [...messages] };
      const end = messages.length - Math.min(window.beforeLast ?? 0, messages.length);
      const start = window.last === undefined ? 0 : end - Math.min(window.last, end);
      return { ...base, messages: messages.slice(start, end), from_end: messages.length - start, more_before: start > 0 };
    },
  };
}
