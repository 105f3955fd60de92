// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { TranscriptSummary } from "../api/types";
import { ageGroup, groupConversations, relativeTime } from "./conversationTimes";
import { chatPanes, displayPath } from "./layout";
import { chosenText, slashMatches, splitSlash } from "./slashCompletion";

const NOW = Date.parse("2026-03-10T12:00:00Z");
const ago = (seconds: number) => new Date(NOW - seconds * 1000).toISOString();

describe("conversation times", () => {
  it.each<[string, string]>([
    ["", ""],
    ["yesterday-ish garbage", "yesterday-"],
    [ago(30), "just now"],
    [ago(-500), "just now"],
    [ago(90), "1m ago"],
    [ago(3599), "59m ago"],
    [ago(3600 * 5), "5h ago"],
    [ago(3600 * 26), "1d ago"],
    [ago(86_400 * 6.9), "6d ago"],
  ])("%j shows %j", (ts, text) => {
    expect(relativeTime(ts, NOW)).toBe(text);
  });

  it("shows a locale date after a week", () => {
    const ts = ago(86_400 * 8);
    expect(relativeTime(ts, NOW)).toBe(new Date(Date.parse(ts)).toLocaleDateString());
  });

  it.each<[number, string]>([
    [3600 * 23, "today"],
    [3600 * 25, "yesterday"],
    [86_400 * 3, "week"],
    [86_400 * 29, "month"],
    [86_400 * 31, "older"],
  ])("%i seconds old is %s", (seconds, group) => {
    expect(ageGroup(ago(seconds), NOW)).toBe(group);
  });

  it("groups rows in fixed order, leaving empty groups out", () => {
    const row = (id: string, timestamp: string) => ({ session_id: id, timestamp }) as TranscriptSummary;
    const groups = groupConversations([row("a", ago(60)), row("b", "not a date"), row("c", ago(3600 * 30)), row("d", ago(120))], NOW);
    expect(groups.map((g) => [g.caption, g.rows.map((r) => r.session_id)])).toEqual([
      ["Today", ["a", "d"]],
      ["Yesterday", ["c"]],
      ["Older", ["b"]],
    ]);
  });
});

describe("slash completion", () => {
  const list = [
    { command: "/help", description: "Show commands" },
    { command: "/market", description: "Browse the MCP marketplace" },
    { command: "/mcp", description: "List MCP servers" },
    { command: "/model", description: "Switch the chat model" },
    { command: "/remember", description: "Save a note to project memory" },
    { command: "/memory", description: "Show project memory" },
    { command: "/quit", description: "Exit the application" },
  ];
  const many = Array.from({ length: 20 }, (_, i) => ({ command: `/c${i}`, description: "" }));

  it.each<[string, string, string[]]>([
    ["/mcp matches by description first", "/mcp", ["/market", "/mcp"]],
    ["/memory matches /remember first", "/memory", ["/remember", "/memory"]],
    ["/exit matches the exit description", "/exit", ["/quit"]],
    ["/new matches nothing", "/new", []],
    ["the query ends at the first blank", "/mod qwen3:8b", ["/model"]],
    ["case does not matter", "/HELP", ["/help"]],
    ["a leading blank opens nothing", " /help", []],
    ["plain text opens nothing", "help", []],
  ])("%s", (_name, input, commands) => {
    expect(slashMatches(list, input).map((e) => e.command)).toEqual(commands);
  });

  it("lists at most 14 entries for a lone slash", () => {
    expect(slashMatches(many, "/").map((e) => e.command)).toEqual(many.slice(0, 14).map((e) => e.command));
  });

  it.each<[string, string, string]>([
    ["/mod qwen3:8b", "/model", "/model qwen3:8b"],
    ["/mod", "/model", "/model"],
    ["/rem  two  blanks", "/remember", "/remember  two  blanks"],
  ])("choosing from %j submits %j", (input, command, submitted) => {
    expect(chosenText({ command, description: "" }, input)).toBe(submitted);
  });

  it.each<[string, string, string]>([
    ["/help", "/help", ""],
    ["/model  qwen", "/model", " qwen"],
    ["/remember a b", "/remember", "a b"],
  ])("%j splits into %j and %j", (text, command, args) => {
    expect(splitSlash(text)).toEqual({ command, args });
  });
});

describe("chat panes", () => {
  it("gives the explorer room for its tree beside an editor, the defaults adding up to 100", () => {
    const sizes = chatPanes(true).map((p) => Number(p.defaultSize.toFixed(2)));
    expect(sizes).toEqual([14, 36, 50]);
  });

  it("uses the defaults as they are without the explorer", () => {
    expect(chatPanes(false).map((p) => p.defaultSize)).toEqual([22, 78]);
  });

  it.each([
    ["/" + "a".repeat(37), "/" + "a".repeat(37)],
    ["/" + "b".repeat(39), "…" + "b".repeat(37)],
  ])("displays %j as %j", (path, shown) => {
    expect(displayPath(path)).toBe(shown);
  });
});
