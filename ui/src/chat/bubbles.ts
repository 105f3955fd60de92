import type { ChatMessage } from "../api/types";
import { confirmOffer, type ConfirmOffer } from "./offers";
import { splitThoughts } from "./thoughts";
import { extractToolCalls, type ExtractedCall } from "./toolCalls";

export type StepStatus = "running" | "ok" | "error";

export interface ToolStep {
  call: ExtractedCall | null;
  result: ChatMessage | null;
  confirm: ConfirmOffer | null;
  status: StepStatus;
}

export type Bubble =
  | { kind: "user"; content: string; index: number }
  | { kind: "assistant"; content: string; index: number }
  | { kind: "error"; content: string; index: number }
  | { kind: "thought"; text: string }
  | { kind: "step"; step: ToolStep; repeats: number };

const FAILED_RESULT = ["requires user confirmation", "error", "not installed", "not present", "not reachable"];
const FAILED_UNCLAIMED = ["error", "requires user confirmation"];
// The agent loop counts a result as failed by these openings (a guard's refusal, a tool's failure),
// whatever words follow them.
const LOOP_FAILURE_PREFIXES = ["[blocked:", "Error:"];

const contentOf = (m: ChatMessage) => (typeof m.content === "string" ? m.content : "");

/** The page marks a failed turn's answer (a refusal of the model server or the bridge) with this prefix. */
export const ERROR_PREFIX = "[error] ";

export function stepName(step: ToolStep): string {
  return step.call?.name ?? step.result?.name ?? "tool";
}

function status(call: ExtractedCall | null, result: ChatMessage | null, offer: ConfirmOffer | null): StepStatus {
  if (call && !result) return "running";
  const content = contentOf(result!);
  if (LOOP_FAILURE_PREFIXES.some((p) => content.startsWith(p))) return "error";
  const lower = content.toLowerCase();
  if (call) return offer || FAILED_RESULT.some((w) => lower.includes(w)) ? "error" : "ok";
  return FAILED_UNCLAIMED.some((w) => lower.includes(w)) ? "error" : "ok";
}

function makeStep(call: ExtractedCall | null, result: ChatMessage | null): ToolStep {
  const confirm = result ? confirmOffer(contentOf(result)) : null;
  return { call, result, confirm, status: status(call, result, confirm) };
}

/** Identifies a step for merging repeats of the same call with the same result. */
export function stepKey(step: ToolStep): string {
  const args = step.call ? (JSON.stringify(step.call.arguments) ?? "") : "";
  const result = step.result ? contentOf(step.result).slice(0, 200) : "";
  return `${stepName(step)}|${args}|${result}`;
}

/** The calls a message carries in its tool_calls field, in order; those without a name are left out. */
export function recordedCalls(m: ChatMessage): ExtractedCall[] {
  if (!Array.isArray(m.tool_calls)) return [];
  const calls: ExtractedCall[] = [];
  for (const tc of m.tool_calls) {
    const fn = tc?.function;
    if (!fn || typeof fn.name !== "string" || fn.name === "") continue;
    calls.push({ name: fn.name, arguments: fn.arguments ?? {} });
  }
  return calls;
}

/** Turns the message list into what the transcript shows. */
export function buildBubbles(messages: ChatMessage[]): Bubble[] {
  const out: Bubble[] = [];
  const pushStep = (step: ToolStep) => {
    const last = out[out.length - 1];
    if (last?.kind === "step" && stepKey(last.step) === stepKey(step)) last.repeats += 1;
    else out.push({ kind: "step", step, repeats: 1 });
  };
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i];
    if (m.role === "user") {
      out.push({ kind: "user", content: contentOf(m), index: i });
    } else if (m.role === "assistant" && contentOf(m).startsWith(ERROR_PREFIX)) {
      out.push({ kind: "error", content: contentOf(m), index: i });
    } else if (m.role === "assistant") {
      const { thoughts, text } = splitThoughts(contentOf(m));
      for (const t of thoughts) out.push({ kind: "thought", text: t });
      const { text: visible, calls: written } = extractToolCalls(text);
      // Ollama's native calls leave the text empty: the record's tool_calls are then the calls.
      const calls = written.length > 0 ? written : recordedCalls(m);
      if (visible !== "") out.push({ kind: "assistant", content: visible, index: i });
      for (const call of calls) {
        const next = messages[i + 1];
        const result = next?.role === "tool" ? next : null;
        if (result) i++;
        pushStep(makeStep(call, result));
      }
    } else if (m.role === "tool") {
      pushStep(makeStep(null, m));
    }
  }
  return out;
}

/** Indexes of the last step and the last thought, or -1. */
export function lastIndexes(bubbles: Bubble[]): { step: number; thought: number } {
  let step = -1;
  let thought = -1;
  bubbles.forEach((b, i) => {
    if (b.kind === "step") step = i;
    else if (b.kind === "thought") thought = i;
  });
  return { step, thought };
}

/** The words of the status line while a turn is pending. */
export function statusText(bubbles: Bubble[]): string {
  const last = bubbles[bubbles.length - 1];
  if (last?.kind === "step") {
    return last.step.status === "running" ? `Running ${stepName(last.step)}` : "Reviewing result";
  }
  return "Thinking";
}

/** The thought's one-line preview. */
export function thoughtPreview(text: string): string {
  const flat = text.replace(/\s+/g, " ");
  return flat.length > 60 ? flat.slice(0, 60) + "…" : flat;
}
