import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, it, vi, type Mock } from "vitest";
import type { AppConfig } from "../api/types";
import { CONNECTING_RELIST_MS } from "../lib/mcpListing";
import { MarketplaceView, type MarketplaceFacade } from "./MarketplaceView";
import { deferred } from "../test/deferred";

const config = (extra: Record<string, unknown>): AppConfig => ({
  schema_version: 1, default_model: "m", ollama_models_path: "", extra,
});

type FakeFacade = { [K in keyof MarketplaceFacade]: Mock & MarketplaceFacade[K] };

function facade(over: Partial<Record<keyof MarketplaceFacade, Mock>> = {}): FakeFacade {
  return {
    listMcpServers: vi.fn().mockResolvedValue([]),
    addMcpServer: vi.fn().mockResolvedValue(null),
    getConfig: vi.fn().mockResolvedValue(config({})),
    setConfigField: vi.fn().mockResolvedValue(config({})),
    ...over,
  } as unknown as FakeFacade;
}

const row = (name: string) => screen.getByRole("listitem", { name });
const install = (name: string) => within(row(name)).queryByRole("button", { name: "Install" });
const shownNames = () => screen.queryAllByRole("listitem").map((li) => li.getAttribute("aria-label")).filter(Boolean);

describe("marketplace page", () => {
  it("opens on the MCP tab with all thirty presets and the counts of both catalogs", async () => {
    const f = facade();
    render(<MarketplaceView facade={f} />);
    expect(screen.getByRole("heading", { name: "Marketplace" })).toBeInTheDocument();
    expect(screen.getByText("Curated MCP servers — local tool integrations")).toBeInTheDocument();
    expect(screen.getByRole("tab", { name: "MCP Servers 30" })).toHaveAttribute("aria-selected", "true");
    expect(screen.getByRole("tab", { name: "Skills 12" })).toHaveAttribute("aria-selected", "false");
    expect(screen.getByRole("button", { name: "All" })).toHaveAttribute("aria-pressed", "true");
    expect(shownNames()).toHaveLength(30);
    expect(screen.getByPlaceholderText("Search…")).toBeInTheDocument();
    // The row of a preset that needs a variable, with its command line as stored.
    const github = row("GitHub");
    expect(github).toHaveTextContent("needs GITHUB_PERSONAL_ACCESS_TOKEN");
    expect(github).toHaveTextContent("docker run -i --rm -e GITHUB_PERSONAL_ACCESS_TOKEN");
    expect(row("Filesystem")).toHaveTextContent("npx -y @modelcontextprotocol/server-filesystem $HOME");
    expect(row("Filesystem")).not.toHaveTextContent("needs");
    expect(f.listMcpServers).toHaveBeenCalledTimes(1);
    expect(f.getConfig).toHaveBeenCalledTimes(1);
  });

  it("marks configured servers and stored skills installed, whichever answer comes first", async () => {
    const servers = deferred<unknown>();
    const cfg = deferred<AppConfig>();
    const f = facade({ listMcpServers: vi.fn(() => servers.promise), getConfig: vi.fn(() => cfg.promise) });
    render(<MarketplaceView facade={f} />);
    await act(async () => cfg.resolve(config({ skills: { "test-writer": {}, "hand-made": {} } })));
    await act(async () => servers.resolve([{ name: "Memory", connected: true }, { name: "Not in catalog" }]));
    expect(within(row("Memory")).getByText("installed")).toBeInTheDocument();
    expect(install("Git")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("tab", { name: "Skills 12" }));
    expect(screen.getByText("Pre-tuned agent personas")).toBeInTheDocument();
    expect(within(row("Test Writer")).getByText("installed")).toBeInTheDocument();
    expect(install("Bug Hunter")).toBeInTheDocument();
  });

  it("shows nothing of a refused listing or configuration", async () => {
    const f = facade({
      listMcpServers: vi.fn().mockRejectedValue("configuration: bad"),
      getConfig: vi.fn().mockRejectedValue("configuration: bad"),
    });
    render(<MarketplaceView facade={f} />);
    await act(async () => {});
    expect(screen.queryByText(/configuration/)).toBeNull();
    expect(screen.getAllByRole("button", { name: "Install" })).toHaveLength(30);
  });

  it("filters by chip and query, keeps the query across tabs, and says when nothing matches", () => {
    render(<MarketplaceView facade={facade()} />);
    fireEvent.click(screen.getByRole("button", { name: "Code" }));
    fireEvent.change(screen.getByRole("searchbox", { name: "Search" }), { target: { value: "git" } });
    expect(shownNames()).toEqual(["Git", "GitHub", "GitLab"]);
    fireEvent.change(screen.getByRole("searchbox", { name: "Search" }), { target: { value: "debug" } });
    expect(screen.getByText("No servers match.")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("tab", { name: "Skills 12" }));
    expect(screen.queryByRole("group", { name: "Categories" })).toBeNull();
    expect(shownNames()).toEqual(["Bug Hunter", "Performance Tuner"]);
    fireEvent.change(screen.getByRole("searchbox", { name: "Search" }), { target: { value: "zzz" } });
    expect(screen.getByText("No skills match.")).toBeInTheDocument();
  });

  it("installs a preset with ~ for $HOME, spins while it runs and then shows it installed", async () => {
    const answer = deferred<null>();
    const f = facade({ addMcpServer: vi.fn(() => answer.promise) });
    render(<MarketplaceView facade={f} />);
    fireEvent.click(install("Filesystem")!);
    expect(f.addMcpServer).toHaveBeenCalledWith("Filesystem", "npx", ["-y", "@modelcontextprotocol/server-filesystem", "~"]);
    expect(install("Filesystem")).toBeDisabled();
    expect(install("Git")).toBeEnabled();
    expect(row("Filesystem")).toHaveTextContent("server-filesystem $HOME");
    await act(async () => answer.resolve(null));
    expect(within(row("Filesystem")).getByText("installed")).toBeInTheDocument();
    expect(install("Filesystem")).toBeNull();
  });

  it("shows a refusal in red under the row, keeps Install, and clears the text on a new attempt", async () => {
    const text = "failed to start MCP server Git: No such file or directory";
    const retry = deferred<null>();
    const add = vi.fn().mockRejectedValueOnce(text).mockImplementationOnce(() => retry.promise);
    render(<MarketplaceView facade={facade({ addMcpServer: add })} />);
    await act(async () => fireEvent.click(install("Git")!));
    expect(within(row("Git")).getByRole("alert")).toHaveTextContent(text);
    expect(install("Git")).toBeEnabled();
    fireEvent.click(install("Git")!);
    expect(within(row("Git")).queryByRole("alert")).toBeNull();
    await act(async () => retry.resolve(null));
    expect(within(row("Git")).getByText("installed")).toBeInTheDocument();
  });

  it("lists again while a server is connecting, and shows it installed once it is connected", async () => {
    vi.useFakeTimers();
    try {
      const listMcpServers = vi
        .fn()
        .mockResolvedValueOnce([{ name: "Git", connected: false, connecting: true }])
        .mockResolvedValueOnce([{ name: "Git", connected: true, connecting: false }]);
      render(<MarketplaceView facade={facade({ listMcpServers })} />);
      await act(async () => {});
      expect(within(row("Git")).queryByRole("alert")).toBeNull();
      expect(within(row("Git")).queryByText("installed")).toBeNull();
      await act(async () => vi.advanceTimersByTime(CONNECTING_RELIST_MS));
      expect(within(row("Git")).getByText("installed")).toBeInTheDocument();
      await act(async () => vi.advanceTimersByTime(10 * CONNECTING_RELIST_MS));
      expect(listMcpServers).toHaveBeenCalledTimes(2);  // nothing connecting any more: no further listing
    } finally {
      vi.useRealTimers();
    }
  });

  it("shows a server saved by a failed install as a failure when the page is opened again", async () => {
    const f = facade({ listMcpServers: vi.fn().mockResolvedValue([{ name: "Git", connected: false }]) });
    render(<MarketplaceView facade={f} />);
    await act(async () => {});
    expect(within(row("Git")).queryByText("installed")).toBeNull();
    expect(within(row("Git")).getByRole("alert")).toHaveTextContent("Saved, but not connected: the server did not start.");
    // Installing again connects it.
    await act(async () => fireEvent.click(install("Git")!));
    expect(within(row("Git")).getByText("installed")).toBeInTheDocument();
    expect(within(row("Git")).queryByRole("alert")).toBeNull();
  });

  it("shares busy and error state between presets of one slug, but not the installed mark", async () => {
    const answer = deferred<null>();
    render(<MarketplaceView facade={facade({ addMcpServer: vi.fn(() => answer.promise) })} />);
    fireEvent.click(install("Playwright")!);
    expect(install("Playwright")).toBeDisabled();
    expect(install("Puppeteer")).toBeDisabled();
    await act(async () => answer.reject("failed to start MCP server Playwright: boom"));
    expect(within(row("Puppeteer")).getByRole("alert")).toHaveTextContent("Playwright: boom");
    expect(within(row("Playwright")).getByRole("alert")).toHaveTextContent("Playwright: boom");
  });

  it("lets another row install while one runs; the end of either clears the spinner", async () => {
    const first = deferred<null>();
    const add = vi.fn().mockImplementationOnce(() => first.promise).mockImplementationOnce(() => new Promise(() => {}));
    render(<MarketplaceView facade={facade({ addMcpServer: add })} />);
    fireEvent.click(install("Memory")!);
    fireEvent.click(install("Time")!);
    expect(install("Memory")).toBeEnabled();
    expect(install("Time")).toBeDisabled();
    await act(async () => first.resolve(null));
    expect(within(row("Memory")).getByText("installed")).toBeInTheDocument();
    expect(install("Time")).toBeEnabled();
  });

  it("installs a skill into the whole map and marks it installed", async () => {
    const f = facade({ getConfig: vi.fn().mockResolvedValue(config({ skills: { mine: { name: "Mine" } } })) });
    render(<MarketplaceView facade={f} />);
    fireEvent.click(screen.getByRole("tab", { name: "Skills 12" }));
    await act(async () => fireEvent.click(install("Docs Writer")!));
    expect(f.setConfigField).toHaveBeenCalledWith("skills", {
      mine: { name: "Mine" },
      "doc-writer": expect.objectContaining({ name: "Docs Writer", description: "Write and update READMEs, API docs, and comments." }),
    });
    expect(within(row("Docs Writer")).getByText("installed")).toBeInTheDocument();
  });

  it("shows a refused configuration write under the skill's row", async () => {
    const f = facade({ setConfigField: vi.fn().mockRejectedValue("write config: Read-only file system") });
    render(<MarketplaceView facade={f} />);
    fireEvent.click(screen.getByRole("tab", { name: "Skills 12" }));
    await act(async () => fireEvent.click(install("Architect")!));
    expect(within(row("Architect")).getByRole("alert")).toHaveTextContent("write config: Read-only file system");
    expect(install("Architect")).toBeEnabled();
  });

  it("changes nothing shown when an install answers after the page is left", async () => {
    const answer = deferred<null>();
    const errors = vi.spyOn(console, "error");
    const { unmount } = render(<MarketplaceView facade={facade({ addMcpServer: vi.fn(() => answer.promise) })} />);
    fireEvent.click(install("Memory")!);
    unmount();
    await act(async () => answer.resolve(null));
    expect(errors).not.toHaveBeenCalled();
  });
});
