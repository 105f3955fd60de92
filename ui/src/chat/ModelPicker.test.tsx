import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import type { ModelEntry, RegistryModel } from "../api/types";
import { REGISTRY } from "../test/registryFixture";
import { ModelPicker } from "./ModelPicker";
import { deferred } from "../test/deferred";

const entry = (name: string): ModelEntry => ({ name, size: 1, modified_at: "" });

function fakeFacade(registry: RegistryModel[] | "refused" = REGISTRY) {
  return {
    listModelRegistry: vi.fn(() => (registry === "refused" ? Promise.reject("registry: unreadable") : Promise.resolve(registry))),
    pullOllamaModel: vi.fn((model: string) => Promise.resolve(`Pulled ${model}.`)),
    downloadImageModel: vi.fn((_key: string) => Promise.resolve(["Saved /h/x.safetensors", "Done."])),
  };
}

/** The picker under a stand-in for the shell: a pick becomes the active model at once; the installed list is never reloaded. */
function Shell({ installed, active, facade, onChange }: {
  installed: ModelEntry[]; active: string; facade: ReturnType<typeof fakeFacade>; onChange: (m: string) => void;
}) {
  const [model, setModel] = useState(active);
  return (
    <ModelPicker
      models={installed}
      activeModel={model}
      onChange={(m) => {
        setModel(m);
        onChange(m);
      }}
      facade={facade}
    />
  );
}

async function setup({ installed = [] as string[], active = "", registry = REGISTRY as RegistryModel[] | "refused" } = {}) {
  const facade = fakeFacade(registry);
  const onChange = vi.fn();
  render(<Shell installed={installed.map(entry)} active={active} facade={facade} onChange={onChange} />);
  await waitFor(() => expect(facade.listModelRegistry).toHaveBeenCalledTimes(1));
  await act(async () => {});
  const trigger = screen.getByRole("button", { name: "Pick model" });
  const openMenu = () => {
    fireEvent.click(trigger);
    return screen.getByRole("menu", { name: "Models" });
  };
  const openLibrary = () => {
    fireEvent.click(within(openMenu()).getByRole("menuitem", { name: /Browse all models…/ }));
    return screen.getByRole("dialog", { name: "Model library" });
  };
  return { facade, onChange, trigger, openMenu, openLibrary };
}

const row = (key: string) => screen.getByRole("listitem", { name: key });
const rowKeys = () => within(screen.getByRole("list", { name: "Models" })).getAllByRole("listitem").map((li) => li.getAttribute("aria-label"));

describe("model picker menu", () => {
  it("with nothing installed and no model shows only the empty line and the footer", async () => {
    const { trigger, openMenu } = await setup();
    expect(trigger).toHaveTextContent("model");
    expect(trigger).toHaveAttribute("title", "Pick model");
    const menu = openMenu();
    expect(menu).toHaveTextContent("No Ollama models installed yet.");
    expect(within(menu).queryAllByRole("menuitemradio")).toHaveLength(0);
    expect(within(menu).getByRole("menuitem")).toHaveTextContent("Browse all models…");
  });

  it("lists the installed models with badges and summaries, the active model last when not installed", async () => {
    const { trigger, openMenu } = await setup({ installed: ["qwen2.5vl:7b", "llava-code:7b", "qwen2.5vl:7b"], active: "phi4" });
    expect(trigger).toHaveTextContent("phi4");
    expect(trigger).toHaveAttribute("title", "phi4 — Ollama model");
    const rows = within(openMenu()).getAllByRole("menuitemradio");
    expect(rows.map((r) => r.textContent)).toEqual([
      "qwen2.5vl:7bvisiontoolsqwen2.5vl:7b summary",
      "llava-code:7bVision-capable — reads images",
      "phi4Ollama model",
    ]);
    expect(rows.map((r) => r.getAttribute("aria-checked"))).toEqual(["false", "false", "true"]);
  });

  it("without a registry shows fallback summaries and no badges", async () => {
    const { openMenu } = await setup({ installed: ["qwen2.5vl:7b"], registry: "refused" });
    expect(within(openMenu()).getByRole("menuitemradio").textContent).toBe("qwen2.5vl:7bVision-capable — reads images");
  });

  it("a pick changes the model and closes the menu", async () => {
    const { onChange, trigger, openMenu } = await setup({ installed: ["a:1", "b:2"], active: "a:1" });
    fireEvent.click(within(openMenu()).getByRole("menuitemradio", { name: /b:2/ }));
    expect(onChange).toHaveBeenCalledWith("b:2");
    expect(trigger).toHaveTextContent("b:2");
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
  });

  it.each<[string, (trigger: HTMLElement) => void]>([
    [
      "a second click on the trigger",
      (t) => {
        fireEvent.mouseDown(t);
        fireEvent.click(t);
      },
    ],
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["a press outside", () => fireEvent.mouseDown(document.body)],
  ])("closes on %s", async (_case, close) => {
    const { trigger, openMenu } = await setup({ installed: ["a:1"] });
    const menu = openMenu();
    fireEvent.mouseDown(within(menu).getByRole("menuitemradio"));
    fireEvent.mouseDown(menu);
    expect(screen.getByRole("menu")).toBeInTheDocument();
    close(trigger);
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
  });

  it.each([
    ["opens downward with room below", 300, { top: "332px", bottom: "" }],
    ["opens upward within 420 px of the bottom", 500, { top: "", bottom: "272px" }],
  ])("%s, aligned to the trigger's right edge", async (_case, top, expected) => {
    const { trigger, openMenu } = await setup({ installed: ["a:1"] });
    vi.spyOn(window, "innerWidth", "get").mockReturnValue(1000);
    vi.spyOn(window, "innerHeight", "get").mockReturnValue(768);
    trigger.getBoundingClientRect = () =>
      ({ top, bottom: top + 28, left: 800, right: 900, width: 100, height: 28, x: 800, y: top }) as DOMRect;
    const menu = openMenu();
    expect(menu.style.position).toBe("fixed");
    expect(menu.style.zIndex).toBe("9999");
    expect(menu.style.right).toBe("100px");
    expect({ top: menu.style.top, bottom: menu.style.bottom }).toEqual(expected);
    expect(menu.parentElement).toBe(document.body);
  });
});

describe("model library", () => {
  it("filters by category chip and shows each row's source, size and use cases", async () => {
    const { openLibrary } = await setup();
    const dialog = openLibrary();
    const chips = within(within(dialog).getByRole("group", { name: "Categories" })).getAllByRole("button");
    expect(chips.map((c) => c.textContent)).toEqual(["All", "Code", "Vision", "Image gen", "Video gen", "Chat"]);
    expect(chips[0]).toHaveAttribute("aria-pressed", "true");
    fireEvent.click(within(dialog).getByRole("button", { name: "Video gen" }));
    expect(within(dialog).getByRole("button", { name: "Video gen" })).toHaveAttribute("aria-pressed", "true");
    expect(rowKeys()).toEqual(["comfyui:svd-video", "comfyui:ltx-video"]);
    const ltx = row("comfyui:ltx-video");
    expect(ltx).toHaveTextContent("C");
    expect(ltx).toHaveTextContent("19 GB");
    expect(ltx).toHaveTextContent("short video generation · ≥ 8 GB RAM");
  });

  it("under every chip says there is nothing when the registry is refused", async () => {
    const { openLibrary } = await setup({ registry: "refused" });
    const dialog = openLibrary();
    for (const label of ["All", "Code", "Vision", "Image gen", "Video gen", "Chat"]) {
      fireEvent.click(within(dialog).getByRole("button", { name: label }));
      expect(dialog).toHaveTextContent("No models in this category.");
    }
  });

  it("pulls a model with the button busy, then makes it the active model and marks it installed", async () => {
    const { facade, onChange, trigger, openLibrary } = await setup({ installed: ["qwen2.5vl:7b"], active: "qwen2.5vl:7b" });
    const pull = deferred<string>();
    facade.pullOllamaModel.mockReturnValueOnce(pull.promise);
    openLibrary();
    expect(within(row("qwen2.5vl:7b")).getByText("installed")).toBeInTheDocument();
    fireEvent.click(within(row("qwen2.5-coder:7b")).getByRole("button", { name: "Install" }));
    expect(facade.pullOllamaModel).toHaveBeenCalledWith("qwen2.5-coder:7b");
    const busy = within(row("qwen2.5-coder:7b")).getByRole("button", { name: "…" });
    expect(busy).toBeDisabled();
    expect(within(row("qwen2.5-coder:7b")).getByRole("status")).toHaveTextContent("Starting…");
    // Other rows can still be installed meanwhile.
    expect(within(row("tiny-chat")).getByRole("button", { name: "Install" })).toBeEnabled();
    await act(async () => pull.resolve("Pulled qwen2.5-coder:7b."));
    expect(within(row("qwen2.5-coder:7b")).getByRole("status")).toHaveTextContent("Pulled qwen2.5-coder:7b.");
    expect(within(row("qwen2.5-coder:7b")).getByText("installed")).toBeInTheDocument();
    expect(onChange).toHaveBeenCalledWith("qwen2.5-coder:7b");
    expect(trigger).toHaveTextContent("qwen2.5-coder:7b");
  });

  it("shows the pull's progress in its row: a bar with the percentage and the status line, then its end", async () => {
    const handlers: Record<string, (e: { payload: unknown }) => void> = {};
    window.__TOLM__ = {
      invoke: vi.fn(),
      listen: vi.fn(async (event: string, h: (e: { payload: unknown }) => void) => {
        handlers[event] = h;
        return () => delete handlers[event];
      }),
    };
    try {
      const { facade, openLibrary } = await setup();
      const pull = deferred<string>();
      facade.pullOllamaModel.mockReturnValueOnce(pull.promise);
      openLibrary();
      await waitFor(() => expect(handlers["tolm://install-progress"]).toBeDefined());
      const emit = (line: string) => act(() => handlers["tolm://install-progress"]({ payload: line }));
      emit("downloading 0a1b — 40%"); // before any install: nobody's
      expect(within(row("tiny-chat")).queryByRole("status")).toBeNull();
      fireEvent.click(within(row("qwen2.5-coder:7b")).getByRole("button", { name: "Install" }));
      const bar = () => within(row("qwen2.5-coder:7b")).getByRole("progressbar", { name: "Installing qwen2.5-coder:7b" });
      expect(bar()).not.toHaveAttribute("aria-valuenow");
      emit("pulling manifest");
      expect(within(row("qwen2.5-coder:7b")).getByRole("status")).toHaveTextContent("pulling manifest");
      emit("downloading 0a1b — 42%");
      expect(bar()).toHaveAttribute("aria-valuenow", "42");
      expect(row("qwen2.5-coder:7b")).toHaveTextContent("42%");
      expect(within(row("qwen2.5-coder:7b")).getByRole("status")).toHaveTextContent(/^downloading 0a1b$/);
      emit("verifying sha256 digest"); // no share: the bar keeps the last one
      expect(bar()).toHaveAttribute("aria-valuenow", "42");
      await act(async () => pull.resolve("Pulled qwen2.5-coder:7b."));
      expect(within(row("qwen2.5-coder:7b")).queryByRole("progressbar")).toBeNull();
      expect(within(row("qwen2.5-coder:7b")).getByRole("status")).toHaveTextContent("Pulled qwen2.5-coder:7b.");
      emit("late line");
      expect(within(row("qwen2.5-coder:7b")).getByRole("status")).toHaveTextContent("Pulled qwen2.5-coder:7b.");
    } finally {
      delete window.__TOLM__;
    }
  });

  it("keeps a refused pull's text in its row and changes nothing else", async () => {
    const { facade, onChange, trigger, openLibrary } = await setup({ active: "m" });
    facade.pullOllamaModel.mockRejectedValueOnce("Could not reach Ollama at http://127.0.0.1:11434. Is the Ollama server running (`ollama serve`)? (refused)");
    openLibrary();
    fireEvent.click(within(row("tiny-chat")).getByRole("button", { name: "Install" }));
    await waitFor(() =>
      expect(within(row("tiny-chat")).getByRole("status")).toHaveTextContent(
        "Could not reach Ollama at http://127.0.0.1:11434. Is the Ollama server running (`ollama serve`)? (refused)",
      ),
    );
    expect(within(row("tiny-chat")).getByRole("button", { name: "Install" })).toBeEnabled();
    expect(within(row("tiny-chat")).getByRole("status")).toHaveClass("text-red-300");
    expect(onChange).not.toHaveBeenCalled();
    expect(trigger).toHaveTextContent("m");
  });

  it("calls nothing for a gguf entry and keeps its Install button", async () => {
    const { facade, openLibrary } = await setup();
    openLibrary();
    fireEvent.click(within(row("dolphin-local")).getByRole("button", { name: "Install" }));
    await waitFor(() =>
      expect(within(row("dolphin-local")).getByRole("status")).toHaveTextContent("Source not yet supported in this window."),
    );
    expect(within(row("dolphin-local")).getByRole("button", { name: "Install" })).toBeEnabled();
    expect(facade.pullOllamaModel).not.toHaveBeenCalled();
    expect(facade.downloadImageModel).not.toHaveBeenCalled();
  });

  it("downloads a checkpoint, shows its lines and marks it installed without making it the chat model", async () => {
    const { facade, onChange, trigger, openLibrary } = await setup({ active: "qwen3:8b" });
    openLibrary();
    fireEvent.click(within(row("comfyui:sdxl-base")).getByRole("button", { name: "Install" }));
    await waitFor(() => expect(within(row("comfyui:sdxl-base")).getByText("installed")).toBeInTheDocument());
    expect(facade.downloadImageModel).toHaveBeenCalledWith("comfyui:sdxl-base");
    expect(within(row("comfyui:sdxl-base")).getByRole("status").textContent).toBe("Saved /h/x.safetensors\nDone.");
    expect(onChange).not.toHaveBeenCalled();
    expect(trigger).toHaveTextContent("qwen3:8b");
  });

  it("finishes an install after the dialog closed and keeps its state for the next opening", async () => {
    const { facade, onChange, openLibrary } = await setup();
    const pull = deferred<string>();
    facade.pullOllamaModel.mockReturnValueOnce(pull.promise);
    let dialog = openLibrary();
    fireEvent.click(within(dialog).getByRole("button", { name: "Code" }));
    fireEvent.click(within(row("phi-tester")).getByRole("button", { name: "Install" }));
    fireEvent.keyDown(document, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await act(async () => pull.resolve("Pulled phi-tester."));
    expect(onChange).toHaveBeenCalledWith("phi-tester");
    dialog = openLibrary();
    expect(within(dialog).getByRole("button", { name: "Code" })).toHaveAttribute("aria-pressed", "true");
    expect(within(row("phi-tester")).getByRole("status")).toHaveTextContent("Pulled phi-tester.");
    expect(within(row("phi-tester")).getByText("installed")).toBeInTheDocument();
  });
});
