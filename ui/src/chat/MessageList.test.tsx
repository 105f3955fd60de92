import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../api/types";
import { CheckIcon, CloseIcon } from "../ui/icons";
import { MessageList } from "./MessageList";
import { KEPT_WHILE_GROWING } from "./tailWindow";

function bridge(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const invoke = vi.fn(async (name: string, args: Record<string, unknown>) => {
    if (!(name in answers)) throw `Command ${name} not found`;
    return answers[name](args);
  });
  window.__TOLM__ = { invoke, listen: vi.fn() };
  return invoke;
}

const call = (name: string, args: object = {}) => JSON.stringify({ name, arguments: args });

describe("message list", () => {
  it("shows model output and tool results as text, never as markup", async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"><b>bold</b>';
    render(
      <MessageList
        busy={false}
        onAction={vi.fn()}
        messages={[
          { role: "user", content: hostile },
          { role: "assistant", content: hostile + "\n" + call("read_file", { path: "a" }) },
          { role: "tool", name: "read_file", content: hostile },
        ]}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: /read_file/ }));
    await waitFor(() => expect(screen.getAllByText(hostile, { exact: false })).toHaveLength(3));
    expect(document.querySelector("b")).toBeNull();
    expect(document.querySelector('img[src="x"]')).toBeNull();
  });

  it("shows a failed turn as an error with its text unchanged, apart from answers", () => {
    const text = "[error] Could not reach Ollama at http://127.0.0.1:11434. (refused)";
    render(
      <MessageList
        busy={false}
        onAction={vi.fn()}
        messages={[
          { role: "user", content: "hi" },
          { role: "assistant", content: "an answer" },
          { role: "assistant", content: text },
        ]}
      />,
    );
    const alert = screen.getByRole("alert");
    expect(alert).toHaveTextContent(text);
    expect(alert.className).toMatch(/text-red-300/);
    expect(alert.querySelector("svg")).not.toBeNull();
    expect(screen.getByText("an answer").closest("[role=alert]")).toBeNull();
  });

  it("offers the ComfyUI install and runs it as if typed", async () => {
    const onAction = vi.fn();
    render(
      <MessageList
        busy={false}
        onAction={onAction}
        messages={[
          { role: "assistant", content: call("generate_image", { prompt: "cat" }) },
          { role: "tool", name: "generate_image", content: "ComfyUI is not installed. Run /install-comfy first." },
        ]}
      />,
    );
    expect(screen.getByText("ComfyUI isn't installed yet. Install it locally? (~2 GB, 5–15 min)")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "Install ComfyUI" }));
    expect(onAction).toHaveBeenCalledWith("/install-comfy", "");
    await waitFor(() => expect(screen.queryByRole("button", { name: "Install ComfyUI" })).toBeNull());
  });

  it("declining an offer runs nothing and removes it", async () => {
    const onAction = vi.fn();
    render(
      <MessageList
        busy={false}
        onAction={onAction}
        messages={[{ role: "tool", name: "x", content: "Checkpoint missing for comfyui:sdxl-base (~6.9 GB)" }]}
      />,
    );
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByText(/Download checkpoint/)).toBeNull());
    expect(onAction).not.toHaveBeenCalled();
  });

  it("shows the status line of a pending call and spins only the current step", () => {
    const messages: ChatMessage[] = [
      { role: "user", content: "go" },
      { role: "assistant", content: call("search_code", { query: "TODO" }) },
    ];
    const { rerender } = render(<MessageList busy onAction={vi.fn()} messages={messages} />);
    expect(screen.getByRole("status")).toHaveTextContent("Running search_code…");
    expect(screen.getByRole("button", { name: /search_code/ })).toHaveTextContent("query: TODO");
    rerender(<MessageList busy={false} onAction={vi.fn()} messages={messages} />);
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows a refused call with a red cross and a done one with a check", () => {
    const messages: ChatMessage[] = [
      { role: "assistant", content: call("write_file", { path: ".env" }) },
      { role: "tool", name: "write_file", content: "[blocked: Permission denied: protected path: .env]" },
      { role: "assistant", content: call("send_keys") },
      { role: "tool", name: "send_keys", content: "[blocked: provide either text or shortcut]" },
      { role: "assistant", content: call("list_files") },
      { role: "tool", name: "list_files", content: "a.txt" },
    ];
    render(<MessageList busy={false} onAction={vi.fn()} messages={messages} />);
    const shape = (icon: JSX.Element) => render(icon).container.innerHTML;
    const iconOf = (name: RegExp) => screen.getByRole("button", { name }).querySelector("svg")!.outerHTML;
    for (const name of [/write_file/, /send_keys/]) {
      expect(iconOf(name)).toBe(shape(<CloseIcon className="h-3.5 w-3.5" />));
      expect(screen.getByRole("button", { name })).toHaveClass("text-red-300");
    }
    expect(iconOf(/list_files/)).toBe(shape(<CheckIcon className="h-3.5 w-3.5" />));
    expect(screen.getByRole("button", { name: /list_files/ })).not.toHaveClass("text-red-300");
  });

  it("opens a result that names an image and shows the picture with Save and Copy", async () => {
    const invoke = bridge({
      read_image_as_data_url: () => "data:image/png;base64,iVBORw0KGgo=",
      save_image_as: () => null,
      copy_image_to_clipboard: () => null,
    });
    render(
      <MessageList
        busy={false}
        onAction={vi.fn()}
        messages={[
          { role: "assistant", content: call("generate_image", { prompt: "cat" }) },
          { role: "tool", name: "generate_image", content: "Saved /home/u/.tolm/generated/cat.png." },
        ]}
      />,
    );
    const img = await screen.findByRole("img", { name: "cat.png" });
    expect(img).toHaveAttribute("src", "data:image/png;base64,iVBORw0KGgo=");
    expect(invoke).toHaveBeenCalledWith("read_image_as_data_url", { path: "/home/u/.tolm/generated/cat.png" });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(invoke).toHaveBeenCalledWith("save_image_as", { src_path: "/home/u/.tolm/generated/cat.png" }));
    // Cancelling the save dialog shows "Save" again at once.
    expect(await screen.findByRole("button", { name: "Save" })).toBeEnabled();
  });

  it.each<[string, unknown]>([
    ["a refusal", new Error("read image: no such file")],
    ["an answer that is not an image", "data:text/html;base64,PHNjcmlwdD4="],
  ])("replaces the card with a note on %s", async (_what, answer) => {
    bridge({
      read_image_as_data_url: () => {
        if (answer instanceof Error) throw answer.message;
        return answer;
      },
    });
    vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<MessageList busy={false} onAction={vi.fn()} messages={[{ role: "user", content: "look at /tmp/a.png" }]} />);
    expect(await screen.findByText("couldn’t load image: /tmp/a.png")).toBeInTheDocument();
    expect(screen.queryByRole("img", { name: "a.png" })).toBeNull();
  });

  it("makes a long conversation's tail first, the rest on request, and keeps appended messages", () => {
    const long = (n: number, tag: string): ChatMessage[] =>
      Array.from({ length: n }, (_, i) => ({ role: i % 2 ? "assistant" : "user", content: `${tag} ${i}.` }));
    const shownCount = (tag: string) => screen.queryAllByText(new RegExp(`^${tag} \\d+\\.$`)).length;
    const first = long(200, "a");
    const { rerender } = render(<MessageList listKey={1} busy={false} onAction={vi.fn()} messages={first} />);
    expect(screen.getByText("a 199.")).toBeInTheDocument();
    expect(screen.queryByText("a 0.")).toBeNull();
    const tail = shownCount("a");
    expect(tail).toBeLessThan(200);

    // Earlier messages join above until the first one is there; then the button goes.
    let clicks = 0;
    while (screen.queryByRole("button", { name: "Show earlier messages" }) && clicks++ < 20) {
      fireEvent.click(screen.getByRole("button", { name: "Show earlier messages" }));
    }
    expect(shownCount("a")).toBe(200);
    expect(screen.queryByRole("button", { name: "Show earlier messages" })).toBeNull();

    // An appended message of the same conversation shows; the oldest shown ones leave beyond a steady
    // count and join again on request.
    const grown = [...first, { role: "user", content: "a 200." } as ChatMessage];
    rerender(<MessageList listKey={1} busy={false} onAction={vi.fn()} messages={grown} />);
    expect(screen.getByText("a 200.")).toBeInTheDocument();
    expect(shownCount("a")).toBe(KEPT_WHILE_GROWING);
    fireEvent.click(screen.getByRole("button", { name: "Show earlier messages" }));
    expect(shownCount("a")).toBeGreaterThan(KEPT_WHILE_GROWING);

    // Another conversation starts again from its tail.
    rerender(<MessageList listKey={2} busy={false} onAction={vi.fn()} messages={long(200, "b")} />);
    expect(shownCount("b")).toBe(tail);
    expect(screen.getByText("b 199.")).toBeInTheDocument();

    // A conversation that shrank (compaction) shows its tail, and earlier messages still join on request.
    rerender(<MessageList listKey={2} busy={false} onAction={vi.fn()} messages={long(100, "c")} />);
    expect(shownCount("c")).toBe(tail);
    fireEvent.click(screen.getByRole("button", { name: "Show earlier messages" }));
    expect(shownCount("c")).toBeGreaterThan(tail);
  });

  it("asks for unread earlier messages at the top and keeps the shown ones in place when they arrive", () => {
    const msgs = (from: number, to: number): ChatMessage[] =>
      Array.from({ length: to - from }, (_, k) => ({ role: (from + k) % 2 ? "assistant" : "user", content: `m ${from + k}.` }));
    const shownCount = () => screen.queryAllByText(/^m \d+\.$/).length;
    const read = vi.fn();
    const list = (messages: ChatMessage[], unreadBefore: number) => (
      <MessageList listKey={1} busy={false} onAction={vi.fn()} messages={messages} unreadBefore={unreadBefore} onReadEarlier={read} />
    );
    // Opened by its last 30 of 500 messages: the tail shows, the rest of the held ones join first.
    const { rerender } = render(list(msgs(470, 500), 470));
    const tail = shownCount();
    fireEvent.click(screen.getByRole("button", { name: "Show earlier messages" }));
    expect(shownCount()).toBe(30);
    expect(read).not.toHaveBeenCalled();

    // All held ones shown: the button reads more.
    fireEvent.click(screen.getByRole("button", { name: "Show earlier messages" }));
    expect(read).toHaveBeenCalledTimes(1);
    expect(shownCount()).toBe(30);

    // A page arrives in front: the held ones stay the same elements, some of the new ones join (they
    // were asked for).
    const held = screen.getByText("m 470.");
    rerender(list(msgs(270, 500), 270));
    expect(screen.getByText("m 499.")).toBeInTheDocument();
    expect(screen.getByText("m 470.")).toBe(held);
    expect(shownCount()).toBeGreaterThan(30);
    expect(shownCount()).toBeLessThan(230);
    expect(screen.queryByText("m 270.")).toBeNull();

    // The rest read for a turn, unasked: the shown ones stay as they are, nothing more is read.
    const shownBefore = shownCount();
    rerender(list(msgs(0, 500), 0));
    expect(shownCount()).toBe(shownBefore);
    while (screen.queryByRole("button", { name: "Show earlier messages" })) {
      fireEvent.click(screen.getByRole("button", { name: "Show earlier messages" }));
    }
    expect(shownCount()).toBe(500);
    expect(read).toHaveBeenCalledTimes(1);
    expect(tail).toBeLessThan(30);
  });

  it("holds a steady number of bubbles while a conversation grows turn by turn", () => {
    const turns = (n: number): ChatMessage[] =>
      Array.from({ length: n }, (_, i) => [
        { role: "user", content: `q ${i}.` },
        { role: "assistant", content: `a ${i}.` },
      ]).flat() as ChatMessage[];
    const shown = () => screen.queryAllByText(/^[qa] \d+\.$/).length;
    const { rerender } = render(<MessageList listKey={1} busy={false} onAction={vi.fn()} messages={[]} />);
    for (let n = 1; n <= 120; ++n) {
      // The question alone while the turn runs, then the whole list as the native side answers it.
      const before = turns(n - 1);
      rerender(<MessageList listKey={1} busy onAction={vi.fn()} messages={[...before, { role: "user", content: `q ${n - 1}.` }]} />);
      rerender(<MessageList listKey={1} busy={false} onAction={vi.fn()} messages={turns(n)} />);
      expect(screen.getByText(`a ${n - 1}.`)).toBeInTheDocument();
    }
    expect(shown()).toBe(KEPT_WHILE_GROWING);
    expect(screen.queryByText("q 0.")).toBeNull();
  });
});
