import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { followPageVisibility, PAGE_HIDDEN_CLASS } from "../shell/pageVisibility";
import { loopClock } from "../ui/loopClock";
import { Composer } from "./Composer";
import { ConversationSidebar } from "./ConversationSidebar";
import { MessageList } from "./MessageList";
import { WelcomeScreen } from "./WelcomeScreen";

// Counts the page's requests for animation frames. Installed before any module of the page loads:
// the motion library keeps the function it finds at its own loading.
const frames = vi.hoisted(() => {
  const real = window.requestAnimationFrame.bind(window);
  let requested = 0;
  window.requestAnimationFrame = (callback: FrameRequestCallback) => {
    requested += 1;
    return real(callback);
  };
  const nextFrame = () => new Promise<void>((resolve) => real(() => resolve()));
  return {
    /**
     * Whether the page stops asking for frames: no request during `quiet` frames in a row, within
     * `limit` frames. A loop driven from script asks every frame and never gets there.
     */
    async settle(quiet = 10, limit = 240): Promise<boolean> {
      let still = 0;
      for (let n = 0; n < limit && still < quiet; n++) {
        const before = requested;
        await act(nextFrame);
        still = requested === before ? still + 1 : 0;
      }
      return still >= quiet;
    },
  };
});

const noop = () => {};

describe("no frame loop when nothing moves", () => {
  it("the welcome screen, its brand mark and its hovered cards ask for no frames once they have come in", async () => {
    const { unmount } = render(<WelcomeScreen activeModel="m" onAction={noop} onPrompt={noop} />);
    // The brand mark steps on the page's clock of loops, not on frames.
    expect(loopClock().ticking).toBe(true);
    const card = screen.getByText("Code").closest("div.relative")!;
    fireEvent.mouseEnter(card);
    expect(card.querySelectorAll(".tolm-sparkle")).toHaveLength(6);
    expect(await frames.settle()).toBe(true);
    fireEvent.mouseLeave(card);
    // Gone with the first message, and no timer left behind.
    unmount();
    expect(await frames.settle()).toBe(true);
    expect(loopClock().ticking).toBe(false);
  });

  it("a pending turn (status dots, send spinner, the card of the conversation being started) asks for no frames, nor after it", async () => {
    const chat = (busy: boolean) => (
      <>
        <ConversationSidebar conversations={[]} sessionId={null} currentPreview="First question" onOpen={noop} onNewChat={noop} />
        <MessageList busy={busy} onAction={noop} messages={[{ role: "user", content: "First question" }]} />
        <Composer slashCommands={[]} busy={busy} onSubmit={noop} models={[]} activeModel="m" onModelChange={noop} />
      </>
    );
    const { container, rerender, unmount } = render(chat(true));
    expect(container.querySelectorAll(".tolm-status-dots > span")).toHaveLength(3);
    expect(container.querySelector("button[aria-label=Send] .animate-spin")).not.toBeNull();
    expect(await frames.settle()).toBe(true);

    rerender(chat(false));
    // The loops are shown only while the turn is pending.
    expect(container.querySelector(".tolm-status-dots")).toBeNull();
    expect(container.querySelector("button[aria-label=Send] .animate-spin")).toBeNull();
    expect(await frames.settle()).toBe(true);
    expect(loopClock().ticking).toBe(true);
    unmount();
    expect(loopClock().ticking).toBe(false);
  });
});

describe("loops scrolled out of view", () => {
  // jsdom has no layout: the observer is played by hand.
  const observed = new Map<Element, IntersectionObserverCallback>();
  class FakeObserver {
    constructor(private readonly callback: IntersectionObserverCallback) {}
    observe(el: Element) {
      observed.set(el, this.callback);
    }
    disconnect() {
      for (const [el, cb] of observed) if (cb === this.callback) observed.delete(el);
    }
  }
  const scroll = (el: Element, isIntersecting: boolean) =>
    act(() => observed.get(el)!([{ target: el, isIntersecting } as unknown as IntersectionObserverEntry], {} as IntersectionObserver));

  it.each<[string, () => JSX.Element, string]>([
    ["the welcome screen's brand mark", () => <WelcomeScreen activeModel="m" onAction={noop} onPrompt={noop} />, ".tolm-brand-rock"],
    ["the card of the conversation being started",
      () => <ConversationSidebar conversations={[]} sessionId={null} currentPreview="First question" onOpen={noop} onNewChat={noop} />,
      ".tolm-pulse-dot"],
  ])("%s stands still while out of view, with no timer", (_name, ui, loop) => {
    vi.stubGlobal("IntersectionObserver", FakeObserver);
    try {
      const { container, unmount } = render(ui());
      const moving = container.querySelector<HTMLElement>(loop)!;
      const holder = [...observed.keys()].find((el) => el.contains(moving))!;
      expect(holder).toBeDefined();
      expect(loopClock().ticking).toBe(true);
      scroll(holder, false);
      // Nothing is waited for: nothing can move it.
      expect(loopClock().ticking).toBe(false);
      scroll(holder, true);
      expect(loopClock().ticking).toBe(true);
      unmount();
      expect(observed.size).toBe(0);
      expect(loopClock().ticking).toBe(false);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("page visibility", () => {
  const setVisibility = (state: DocumentVisibilityState) => {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
    document.dispatchEvent(new Event("visibilitychange"));
  };

  it("marks the root while the page is hidden, so the style sheet's loops stand still", () => {
    setVisibility("hidden");
    const stop = followPageVisibility();
    const root = document.documentElement.classList;
    try {
      expect(root.contains(PAGE_HIDDEN_CLASS)).toBe(true);
      setVisibility("visible");
      expect(root.contains(PAGE_HIDDEN_CLASS)).toBe(false);
      setVisibility("hidden");
      expect(root.contains(PAGE_HIDDEN_CLASS)).toBe(true);
    } finally {
      stop();
    }
    expect(root.contains(PAGE_HIDDEN_CLASS)).toBe(false);
    setVisibility("hidden");
    expect(root.contains(PAGE_HIDDEN_CLASS)).toBe(false);
    // jsdom's own property again.
    delete (document as { visibilityState?: unknown }).visibilityState;
  });
});
