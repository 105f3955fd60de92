import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createFacade } from "../api/facade";
import type { AppConfig, ModelEntry, UserProfile } from "../api/types";
import { DESKTOP_UNSUPPORTED_NOTE, DesktopTab } from "./DesktopTab";
import { SettingsView, type SettingsActions } from "./SettingsView";
import { CONNECTING_RELIST_MS } from "../lib/mcpListing";
import { deferred } from "../test/deferred";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

/** A refusal: the command's promise rejects with this text. */
const refuse = (text: string) => () => {
  throw text;
};

/** A facade over a mocked command call that answers from a table and records every call. */
function fakeNative(answers: Record<string, Answer>) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const invoke = vi.fn(async (name: string, args?: Record<string, unknown>) => {
    calls.push([name, args ?? {}]);
    if (!(name in answers)) throw `Command ${name} not found`;
    const a = answers[name];
    return typeof a === "function" ? (a as (args: Record<string, unknown>) => unknown)(args ?? {}) : a;
  });
  const named = (name: string) => calls.filter((c) => c[0] === name);
  return { facade: createFacade(invoke), calls, named, answers };
}

const config = (extra: Record<string, unknown> = {}, defaultModel = "qwen3:8b"): AppConfig => ({
  schema_version: 1,
  default_model: defaultModel,
  ollama_models_path: "",
  extra: {
    comfyui_url: "http://127.0.0.1:8188",
    image_gen_model: "comfyui:sdxl-base",
    video_gen_model: "comfyui:ltx-video",
    vision_model: "qwen2.5vl:7b",
    ...extra,
  },
});

/** `set_config_field` as the native side does it: stores the key and answers the whole configuration. */
function configStore(initial: AppConfig) {
  let current = initial;
  return {
    get_config: () => current,
    set_config_field: (args: Record<string, unknown>) => {
      const { key, value } = args.input as { key: string; value: unknown };
      current =
        key === "default_model"
          ? { ...current, default_model: value as string }
          : { ...current, extra: { ...current.extra, [key]: value } };
      return current;
    },
  };
}

const profile: UserProfile = { display_name: "Ann", email: "ann@x.org", auth_endpoint: "https://auth.example", signed_in: true };
const installed: ModelEntry[] = [{ name: "qwen3:8b", size: 1, modified_at: "" }];

function base(extra: Record<string, Answer> = {}) {
  return {
    ...configStore(config()),
    list_project_memory: [],
    list_mcp_servers: [],
    check_desktop_permissions: { accessibility: true, screen_recording: true, platform: "linux", supported: true },
    ...extra,
  };
}

function renderView(native: ReturnType<typeof fakeNative>, opts: { profile?: UserProfile; alert?: (t: string) => void } = {}) {
  return render(
    <SettingsView profile={opts.profile ?? profile} models={installed} facade={native.facade} alert={opts.alert ?? vi.fn()} />,
  );
}

async function openTab(label: string) {
  fireEvent.click(screen.getByRole("tab", { name: label }));
  await waitFor(() => expect(screen.getByRole("tabpanel")).toHaveAttribute("aria-labelledby", `settings-tab-${tabId(label)}`));
  return screen.getByRole("tabpanel");
}

const tabId = (label: string) =>
  ({ Profile: "profile", Models: "models", ComfyUI: "comfy", MCP: "mcp", Memory: "memory", Desktop: "desktop" })[label];

const flush = () => act(async () => {});

describe("opening the settings", () => {
  it("starts the three loads together and shows the Profile tab", async () => {
    const gates = { config: deferred(), memory: deferred(), servers: deferred() };
    const native = fakeNative({
      get_config: () => gates.config.promise,
      list_project_memory: () => gates.memory.promise,
      list_mcp_servers: () => gates.servers.promise,
    });
    renderView(native);
    await waitFor(() => expect(native.calls).toHaveLength(3));
    expect(native.calls).toEqual([
      ["get_config", {}],
      ["list_project_memory", { project_path: null }],
      ["list_mcp_servers", {}],
    ]);
    expect(screen.getByRole("heading", { name: "Settings" })).toBeInTheDocument();
    expect(screen.getByText("Configure models, integrations, memory, and permissions")).toBeInTheDocument();
    expect(screen.getAllByRole("tab").map((t) => t.textContent)).toEqual(["Profile", "Models", "ComfyUI", "MCP", "Memory", "Desktop"]);
    expect(screen.getByRole("tab", { name: "Profile" })).toHaveAttribute("aria-selected", "true");
    gates.config.reject("broken config");
    gates.memory.reject("no memory");
    gates.servers.reject("no servers");
    await flush();
  });
});

describe("Profile tab", () => {
  it.each<[string, UserProfile, string, string, string, string]>([
    ["signed in", profile, "A", "Ann", "https://auth.example", "signed in"],
    ["local with e-mail", { display_name: "", email: "bob@x.org", auth_endpoint: "", signed_in: false }, "B", "bob", "(local profile)", "local only"],
    ["no name, no e-mail", { display_name: "", email: "", auth_endpoint: "", signed_in: false }, "", "guest", "(local profile)", "local only"],
  ])("%s", async (_name, p, badge, shownName, endpoint, status) => {
    renderView(fakeNative(base()), { profile: p });
    const panel = screen.getByRole("tabpanel");
    expect(within(panel).getByTestId("profile-badge").textContent).toBe(badge);
    expect(within(panel).getByText(shownName)).toBeInTheDocument();
    expect(panel).toHaveTextContent(`Auth endpoint: ${endpoint}`);
    expect(panel).toHaveTextContent(`Status: ${status}`);
    const statusText = within(panel).getByText(status);
    expect(statusText.className).toMatch(p.signed_in ? /emerald/ : /amber/);
    await flush();
  });
});

describe("Models tab", () => {
  const selects = () =>
    ["Default model", "Vision model", "Image gen model", "Video gen model"].map(
      (name) => screen.getByRole("button", { name }).textContent,
    );

  it("shows each key's value, or the placeholder when it is not offered", async () => {
    const native = fakeNative({ ...base(), ...configStore(config({ vision_model: "my-hand-made:vision" }, "qwen3:8b")) });
    renderView(native);
    await openTab("Models");
    await waitFor(() => expect(selects()).toEqual(["qwen3:8b", "qwen2.5vl:7b", "comfyui:sdxl-base", "comfyui:ltx-video"]));
    // The vision model shown is the placeholder: the stored value is not among the items.
    expect(screen.getByRole("button", { name: "Vision model" }).querySelector("span")?.className).toMatch(/text-zinc-500/);
    expect(screen.getByRole("button", { name: "Default model" }).querySelector("span")?.className).not.toMatch(/text-zinc-500/);
  });

  it.each<[string, string, string]>([
    ["Default model", "comfyui:sd15", "default_model"],
    ["Vision model", "moondream:1.8b", "vision_model"],
    ["Image gen model", "comfyui:flux1-schnell", "image_gen_model"],
    ["Video gen model", "qwen3:8b", "video_gen_model"],
  ])("picking in %s writes its key", async (caption, item, key) => {
    const native = fakeNative(base());
    renderView(native);
    await openTab("Models");
    fireEvent.click(screen.getByRole("button", { name: caption }));
    const options = within(await screen.findByRole("listbox", { name: caption })).getAllByRole("option");
    expect(options.map((o) => o.textContent)).toEqual([
      "qwen3:8b",
      "comfyui:flux1-schnell",
      "comfyui:sdxl-base",
      "comfyui:sd15",
      "comfyui:ltx-video",
      "qwen2.5vl:7b",
      "moondream:1.8b",
      "llama3.2-vision:11b",
    ]);
    fireEvent.click(options.find((o) => o.textContent === item)!);
    await waitFor(() => expect(native.named("set_config_field")).toEqual([["set_config_field", { input: { key, value: item } }]]));
    await waitFor(() => expect(screen.getByRole("button", { name: caption })).toHaveTextContent(item));
  });

  it("with a refused configuration shows placeholders, and a later write fills the fields", async () => {
    const store = configStore(config());
    const native = fakeNative({ ...base(), get_config: refuse("config unreadable"), set_config_field: store.set_config_field });
    renderView(native);
    await openTab("Models");
    await flush();
    expect(selects()).toEqual(["select…", "qwen2.5vl:7b", "comfyui:sdxl-base", "comfyui:ltx-video"]);
    expect(screen.getByRole("button", { name: "Image gen model" }).querySelector("span")?.className).toMatch(/text-zinc-500/);
    fireEvent.click(screen.getByRole("button", { name: "Default model" }));
    fireEvent.click(within(await screen.findByRole("listbox", { name: "Default model" })).getByText("qwen3:8b"));
    await waitFor(() => expect(screen.getByRole("button", { name: "Default model" })).toHaveTextContent("qwen3:8b"));
    expect(screen.getByRole("button", { name: "Image gen model" }).querySelector("span")?.className).not.toMatch(/text-zinc-500/);
  });

  it("a refused write changes nothing and shows nothing", async () => {
    const native = fakeNative({ ...base(), set_config_field: refuse("disk full") });
    renderView(native);
    await openTab("Models");
    await waitFor(() => expect(selects()[1]).toBe("qwen2.5vl:7b"));
    fireEvent.click(screen.getByRole("button", { name: "Vision model" }));
    fireEvent.click(within(await screen.findByRole("listbox", { name: "Vision model" })).getByText("moondream:1.8b"));
    await waitFor(() => expect(native.named("set_config_field")).toHaveLength(1));
    await flush();
    expect(selects()[1]).toBe("qwen2.5vl:7b");
    expect(screen.queryByText(/disk full/)).toBeNull();
  });
});

describe("ComfyUI tab", () => {
  const field = () => screen.getByRole("textbox", { name: "ComfyUI URL" }) as HTMLInputElement;

  it.each<[string, string | null, string]>([
    ["blur without typing writes the same text", null, "http://127.0.0.1:8188"],
    ["typed text is written on blur", "http://gpu-box:8190", "http://gpu-box:8190"],
    ["surrounding spaces are dropped", "  http://gpu-box:8190 ", "http://gpu-box:8190"],
  ])("%s", async (_name, typed, written) => {
    const native = fakeNative(base());
    renderView(native);
    await openTab("ComfyUI");
    await waitFor(() => expect(field().value).toBe("http://127.0.0.1:8188"));
    expect(field().placeholder).toBe("http://127.0.0.1:8188");
    if (typed !== null) fireEvent.change(field(), { target: { value: typed } });
    fireEvent.blur(field());
    await waitFor(() =>
      expect(native.named("set_config_field")).toEqual([["set_config_field", { input: { key: "comfyui_url", value: written } }]]),
    );
    await waitFor(() => expect(field().value).toBe(written));
  });

  it.each([
    ["", "Enter an address"],
    ["http://127.0.0.1:8188http://127.0.0.1:9999", "more than one address"],
    ["127.0.0.1:8190", "must begin with http:// or https://"],
  ])("a malformed address %j stays in the field, unwritten, with what is wrong", async (typed, words) => {
    const native = fakeNative(base());
    renderView(native);
    await openTab("ComfyUI");
    await waitFor(() => expect(field().value).toBe("http://127.0.0.1:8188"));
    fireEvent.change(field(), { target: { value: typed } });
    fireEvent.blur(field());
    expect(await screen.findByRole("alert")).toHaveTextContent(words);
    expect(field()).toHaveAttribute("aria-invalid", "true");
    expect(field().value).toBe(typed);
    expect(native.named("set_config_field")).toEqual([]);
    fireEvent.change(field(), { target: { value: "http://127.0.0.1:8190" } });
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("entering the field selects the stored address, so typing replaces it", async () => {
    renderView(fakeNative(base()));
    await openTab("ComfyUI");
    await waitFor(() => expect(field().value).toBe("http://127.0.0.1:8188"));
    fireEvent.focus(field());
    expect([field().selectionStart, field().selectionEnd]).toEqual([0, "http://127.0.0.1:8188".length]);
  });

  it("the field starts empty when the address is absent, and follows a changed stored value", async () => {
    const store = configStore({ ...config(), extra: {} });
    const native = fakeNative({ ...base(), ...store });
    renderView(native);
    await openTab("ComfyUI");
    await flush();
    expect(field().value).toBe("");
    fireEvent.change(field(), { target: { value: "http://a:1" } });
    fireEvent.blur(field());
    await waitFor(() => expect(field().value).toBe("http://a:1"));
  });

  it("install: busy with its spinner, the starting line, then the answer's lines", async () => {
    const gate = deferred<string[]>();
    const native = fakeNative(base({ install_comfyui_cmd: () => gate.promise }));
    renderView(native);
    await openTab("ComfyUI");
    const install = screen.getByRole("button", { name: "Install" });
    fireEvent.click(install);
    expect(install).toBeDisabled();
    expect(install.querySelector("svg.animate-spin")).not.toBeNull();
    expect(screen.getByRole("log", { name: "ComfyUI log" }).textContent).toBe("Installing managed ComfyUI…");
    expect(screen.getByRole("button", { name: "Get SDXL" })).toBeEnabled();
    await act(async () => gate.resolve(["Cloning ComfyUI into /h/.tolm/comfyui ...", "Done."]));
    expect(screen.getByRole("log", { name: "ComfyUI log" }).textContent).toBe(
      "Installing managed ComfyUI…\nCloning ComfyUI into /h/.tolm/comfyui ...\nDone.",
    );
    expect(install).toBeEnabled();
    expect(native.named("install_comfyui_cmd")).toEqual([["install_comfyui_cmd", {}]]);
  });

  it.each<[string, string, string, Answer, string]>([
    ["Install refused", "Install", "install_comfyui_cmd", refuse("git not found on PATH"), "Installing managed ComfyUI…\nError: git not found on PATH"],
    ["Get SDXL", "Get SDXL", "download_image_model_cmd", ["Checkpoint already present: /c.safetensors", "Done."], "Downloading comfyui:sdxl-base…\nCheckpoint already present: /c.safetensors\nDone."],
    ["Get SDXL refused", "Get SDXL", "download_image_model_cmd", refuse("ComfyUI is not installed. Run /install-comfy first."), "Downloading comfyui:sdxl-base…\nError: ComfyUI is not installed. Run /install-comfy first."],
    ["Start", "Start", "start_comfyui_cmd", "ComfyUI starting in background.", "ComfyUI starting in background."],
    ["Start refused", "Start", "start_comfyui_cmd", refuse("No managed ComfyUI install at ~/.tolm/comfyui. Run /install-comfy first."), "Error: No managed ComfyUI install at ~/.tolm/comfyui. Run /install-comfy first."],
    ["Stop", "Stop", "stop_comfyui_cmd", "Stopped ComfyUI (pid 42).", "Stopped ComfyUI (pid 42)."],
    ["Stop refused", "Stop", "stop_comfyui_cmd", refuse("No managed ComfyUI is running."), "Error: No managed ComfyUI is running."],
  ])("%s", async (_name, button, command, answer, log) => {
    const native = fakeNative(base({ [command]: answer }));
    renderView(native);
    await openTab("ComfyUI");
    expect(screen.queryByRole("log")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: button }));
    await waitFor(() => expect(screen.getByRole("log", { name: "ComfyUI log" }).textContent).toBe(log));
    const sent = native.named(command);
    expect(sent).toEqual([[command, command === "download_image_model_cmd" ? { model_key: "comfyui:sdxl-base" } : {}]]);
  });

  it("Start replaces the log; Get SDXL during an install shares the log, and the first to end clears busy", async () => {
    const install = deferred<string[]>();
    const download = deferred<string[]>();
    const native = fakeNative(base({ install_comfyui_cmd: () => install.promise, download_image_model_cmd: () => download.promise }));
    renderView(native);
    await openTab("ComfyUI");
    const log = () => screen.getByRole("log", { name: "ComfyUI log" }).textContent;
    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    fireEvent.click(screen.getByRole("button", { name: "Get SDXL" }));
    expect(log()).toBe("Downloading comfyui:sdxl-base…");
    await act(async () => download.resolve(["Saved /x.safetensors", "Done."]));
    expect(log()).toBe("Downloading comfyui:sdxl-base…\nSaved /x.safetensors\nDone.");
    expect(screen.getByRole("button", { name: "Install" })).toBeEnabled();
    await act(async () => install.resolve(["ComfyUI already installed at ~/.tolm/comfyui", "Done."]));
    expect(log()).toBe(
      "Downloading comfyui:sdxl-base…\nSaved /x.safetensors\nDone.\nComfyUI already installed at ~/.tolm/comfyui\nDone.",
    );
  });

  it("leaving the tab drops its log, and a late answer does not bring it back", async () => {
    const gate = deferred<string[]>();
    const native = fakeNative(base({ install_comfyui_cmd: () => gate.promise }));
    renderView(native);
    await openTab("ComfyUI");
    fireEvent.click(screen.getByRole("button", { name: "Install" }));
    await openTab("MCP");
    await act(async () => gate.resolve(["Done."]));
    await openTab("ComfyUI");
    expect(screen.queryByRole("log")).toBeNull();
    expect(screen.getByRole("button", { name: "Install" })).toBeEnabled();
  });
});

describe("MCP tab", () => {
  const servers = [
    { name: "memory", command: "node", args: ["/srv/memory/index.js"], tool_count: 9, connected: true },
    { name: "files", command: "npx", args: ["-y", "fs-server", "/tmp"], tool_count: 0, connected: false },
  ];
  const input = (placeholder: string) => screen.getByPlaceholderText(placeholder) as HTMLInputElement;
  const addButton = () => screen.getByRole("button", { name: "Add MCP server" });

  it("lists the servers in the answer's order", async () => {
    renderView(fakeNative(base({ list_mcp_servers: servers })));
    await openTab("MCP");
    const rows = within(await screen.findByRole("list", { name: "MCP servers" })).getAllByRole("listitem");
    expect(rows.map((r) => r.textContent)).toEqual([
      "memorynode /srv/memory/index.js9 toolsRemove",
      "filesnpx -y fs-server /tmpRemove",
    ]);
    expect(rows[0].querySelector("span.rounded-full")?.className).toMatch(/emerald/);
    expect(rows[1].querySelector("span.rounded-full")?.className).not.toMatch(/emerald/);
  });

  it("shows a server that is still connecting as such and lists again until it is connected", async () => {
    const answers = [
      [{ name: "slow", command: "uvx", args: ["srv"], tool_count: 0, connected: false, connecting: true, error: "earlier" }],
      [{ name: "slow", command: "uvx", args: ["srv"], tool_count: 4, connected: true, connecting: false, error: null }],
    ];
    let listed = 0;
    const native = fakeNative(base({ list_mcp_servers: () => answers[Math.min(listed++, 1)] }));
    renderView(native);
    await openTab("MCP");
    const row = () => within(screen.getByRole("list", { name: "MCP servers" })).getByRole("listitem");
    await waitFor(() => expect(row().textContent).toBe("slowuvx srvconnecting…Remove"));
    await waitFor(() => expect(row().textContent).toBe("slowuvx srv4 toolsRemove"), { timeout: 20 * CONNECTING_RELIST_MS });
    expect(native.named("list_mcp_servers")).toHaveLength(2);
  });

  it("says so when there are none, also when the listing is refused", async () => {
    renderView(fakeNative(base({ list_mcp_servers: refuse("config unreadable") })));
    await openTab("MCP");
    expect(await screen.findByText("No MCP servers configured.")).toBeInTheDocument();
  });

  it.each<[string, string, string, boolean]>([
    ["both empty", "", "", false],
    ["no command", "mem", "", false],
    ["no name", "", "node", false],
    ["both given", "mem", "node", true],
  ])("Add with %s: enabled %s", async (_name, name, command, enabled) => {
    renderView(fakeNative(base()));
    await openTab("MCP");
    fireEvent.change(input("name (e.g. filesystem)"), { target: { value: name } });
    fireEvent.change(input("command (e.g. npx)"), { target: { value: command } });
    expect(addButton().hasAttribute("disabled")).toBe(!enabled);
  });

  it.each<[string, string[]]>([
    ["  -y   @scope/server  /tmp/x ", ["-y", "@scope/server", "/tmp/x"]],
    ["   ", []],
  ])("adds with the arguments %j split, clears the form and reloads", async (args, sent) => {
    let listed: unknown[] = [];
    const native = fakeNative(
      base({
        list_mcp_servers: () => listed,
        add_mcp_server: (a: Record<string, unknown>) => {
          const { name, command, args } = a.input as { name: string; command: string; args: string[] };
          listed = [{ name, command, args, tool_count: 3, connected: true }];
          return null;
        },
      }),
    );
    renderView(native);
    await openTab("MCP");
    fireEvent.change(input("name (e.g. filesystem)"), { target: { value: "mem" } });
    fireEvent.change(input("command (e.g. npx)"), { target: { value: "node" } });
    fireEvent.change(input("args (space-separated)"), { target: { value: args } });
    fireEvent.click(addButton());
    await waitFor(() => expect(within(screen.getByRole("list", { name: "MCP servers" })).getByText("3 tools")).toBeInTheDocument());
    expect(native.named("add_mcp_server")).toEqual([["add_mcp_server", { input: { name: "mem", command: "node", args: sent } }]]);
    expect(native.named("list_mcp_servers")).toHaveLength(2);
    expect([input("name (e.g. filesystem)").value, input("command (e.g. npx)").value, input("args (space-separated)").value]).toEqual(["", "", ""]);
  });

  it("a refused add alerts its text, keeps the form, and lists the entry that stayed saved", async () => {
    const alert = vi.fn();
    let listed: unknown[] = [];
    const native = fakeNative(
      base({
        list_mcp_servers: () => listed,
        add_mcp_server: () => {
          listed = [
            {
              name: "mem",
              command: "no-such-program",
              args: [],
              tool_count: 0,
              connected: false,
              error: "failed to start MCP server mem: No such file or directory",
            },
          ];
          throw "failed to start MCP server mem: No such file or directory";
        },
      }),
    );
    renderView(native, { alert });
    await openTab("MCP");
    fireEvent.change(input("name (e.g. filesystem)"), { target: { value: "mem" } });
    fireEvent.change(input("command (e.g. npx)"), { target: { value: "no-such-program" } });
    fireEvent.click(addButton());
    await waitFor(() => expect(alert).toHaveBeenCalledWith("failed to start MCP server mem: No such file or directory"));
    expect(input("name (e.g. filesystem)").value).toBe("mem");
    expect(input("command (e.g. npx)").value).toBe("no-such-program");
    const row = await screen.findByRole("listitem");
    expect(row.textContent).toBe("memno-such-programfailed to start MCP server mem: No such file or directoryRemove");
  });

  it("Remove removes by name and reloads; a refusal alerts", async () => {
    let listed = [...servers];
    const alert = vi.fn();
    const native = fakeNative(
      base({
        list_mcp_servers: () => listed,
        remove_mcp_server: (a: Record<string, unknown>) => {
          if (a.name === "files") throw "config not writable";
          listed = listed.filter((s) => s.name !== a.name);
          return null;
        },
      }),
    );
    renderView(native, { alert });
    await openTab("MCP");
    fireEvent.click(await screen.findByRole("button", { name: "Remove memory" }));
    await waitFor(() => expect(screen.queryByRole("button", { name: "Remove memory" })).toBeNull());
    expect(native.named("remove_mcp_server")).toEqual([["remove_mcp_server", { name: "memory" }]]);
    fireEvent.click(screen.getByRole("button", { name: "Remove files" }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith("config not writable"));
    expect(screen.getByRole("button", { name: "Remove files" })).toBeInTheDocument();
  });
});

describe("Memory tab", () => {
  const entries = [
    { heading: "2026-12-01 10:00", text: "uses pnpm\nnot npm" },
    { heading: "2026-12-02 11:00", text: "tests run with ctest" },
  ];
  const area = () => screen.getByPlaceholderText("remember a fact about this project…") as HTMLTextAreaElement;

  it("lists the facts with their line breaks, or says there are none", async () => {
    renderView(fakeNative(base({ list_project_memory: entries })));
    await openTab("Memory");
    const rows = within(await screen.findByRole("list", { name: "Remembered facts" })).getAllByRole("listitem");
    expect(rows).toHaveLength(2);
    expect(within(rows[0]).getByText("2026-12-01 10:00").className).toMatch(/font-semibold/);
    const body = within(rows[0]).getByText(/uses pnpm/);
    expect(body.textContent).toBe("uses pnpm\nnot npm");
    expect(body.className).toMatch(/whitespace-pre-wrap/);
  });

  it("shows the empty text when the listing is refused", async () => {
    renderView(fakeNative(base({ list_project_memory: refuse("bad memory file") })));
    await openTab("Memory");
    expect(await screen.findByText("No remembered facts for this project.")).toBeInTheDocument();
  });

  it("✕ forgets by position counted from 1, then reloads", async () => {
    let listed = [...entries];
    const native = fakeNative(
      base({
        list_project_memory: () => listed,
        forget_project_memory: (a: Record<string, unknown>) => {
          const { index } = a.input as { index: number };
          listed = listed.filter((_, i) => i !== index - 1);
          return true;
        },
      }),
    );
    renderView(native);
    await openTab("Memory");
    fireEvent.click(await screen.findByRole("button", { name: "Forget 2026-12-01 10:00" }));
    await waitFor(() => expect(screen.queryByText("2026-12-01 10:00")).toBeNull());
    expect(native.named("forget_project_memory")).toEqual([["forget_project_memory", { input: { index: 1 } }]]);
    expect(native.named("list_project_memory").every((c) => c[1]?.project_path === null)).toBe(true);
  });

  it.each<[string, boolean]>([
    ["", false],
    [" \n\t ", false],
    ["x", true],
  ])("Save with %j: enabled %s", async (text, enabled) => {
    renderView(fakeNative(base()));
    await openTab("Memory");
    fireEvent.change(area(), { target: { value: text } });
    expect(screen.getByRole("button", { name: "Save" }).hasAttribute("disabled")).toBe(!enabled);
  });

  it("Save sends the trimmed text to the project memory, clears and reloads", async () => {
    let listed: unknown[] = [];
    const native = fakeNative(
      base({
        list_project_memory: () => listed,
        save_observation: (a: Record<string, unknown>) => {
          const { text } = a.input as { text: string };
          listed = [{ heading: "now", text }];
          return "Saved observation (p)";
        },
      }),
    );
    renderView(native);
    await openTab("Memory");
    fireEvent.change(area(), { target: { value: "  build with make\n " } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(screen.getByText("build with make")).toBeInTheDocument());
    expect(native.named("save_observation")).toEqual([["save_observation", { input: { text: "build with make", scope: "project" } }]]);
    expect(area().value).toBe("");
  });

  it("a refused Save keeps the text and does not reload", async () => {
    const native = fakeNative(base({ save_observation: refuse("cannot write") }));
    renderView(native);
    await openTab("Memory");
    await flush();
    fireEvent.change(area(), { target: { value: "keep me" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await waitFor(() => expect(native.named("save_observation")).toHaveLength(1));
    await flush();
    expect(area().value).toBe("keep me");
    expect(native.named("list_project_memory")).toHaveLength(1);
    expect(screen.queryByText(/cannot write/)).toBeNull();
  });

  it("a fact saved after its tab was left still reloads the list", async () => {
    const gate = deferred<string>();
    let listed: unknown[] = [];
    const native = fakeNative(
      base({
        list_project_memory: () => listed,
        save_observation: () => gate.promise,
      }),
    );
    renderView(native);
    await openTab("Memory");
    fireEvent.change(area(), { target: { value: "late fact" } });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await openTab("Profile");
    listed = [{ heading: "h", text: "late fact" }];
    await act(async () => gate.resolve("Saved"));
    await openTab("Memory");
    expect(screen.getByText("late fact")).toBeInTheDocument();
    expect(area().value).toBe("");
  });
});

describe("Desktop tab", () => {
  const perms = (over: Record<string, unknown> = {}) => ({
    accessibility: true,
    screen_recording: false,
    platform: "macos",
    supported: true,
    ...over,
  });

  function renderTab(native: ReturnType<typeof fakeNative>, cfg: AppConfig | null, writeKey = vi.fn()) {
    const actions = { writeKey } as unknown as SettingsActions;
    return render(<DesktopTab config={cfg} facade={native.facade} actions={actions} pollMs={3000} />);
  }

  afterEach(() => vi.useRealTimers());

  it("checks at once and every 3,000 ms until the tab is left", async () => {
    vi.useFakeTimers();
    const native = fakeNative({ check_desktop_permissions: perms() });
    const { unmount } = renderTab(native, config());
    const checks = () => native.named("check_desktop_permissions").length;
    expect(checks()).toBe(1);
    await act(async () => vi.advanceTimersByTime(2999));
    expect(checks()).toBe(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(checks()).toBe(2);
    await act(async () => vi.advanceTimersByTime(6000));
    expect(checks()).toBe(4);
    unmount();
    await act(async () => vi.advanceTimersByTime(9000));
    expect(checks()).toBe(4);
    // Coming back checks at once.
    renderTab(native, config());
    expect(checks()).toBe(5);
  });

  it.each<[string, boolean, boolean]>([
    ["checking writes true", false, true],
    ["unchecking writes false", true, false],
  ])("%s", async (_name, stored, written) => {
    const writeKey = vi.fn();
    renderTab(fakeNative({ check_desktop_permissions: perms() }), config(stored ? { enable_desktop_tools: true } : {}), writeKey);
    const box = screen.getByRole("checkbox", { name: /Allow Tolm to see and control other apps/ }) as HTMLInputElement;
    expect(box.checked).toBe(stored);
    // No call asks anybody: the card says what decides instead.
    const card = box.closest("label")!;
    expect(card).toHaveTextContent("Every call follows the permission rules in your configuration.");
    expect(card.textContent).not.toMatch(/requires|approv|ask/i);
    fireEvent.click(box);
    expect(writeKey).toHaveBeenCalledWith("enable_desktop_tools", written);
    await flush();
  });

  it.each<[string, Record<string, unknown>, Answer, string[]]>([
    ["switch off", {}, perms(), []],
    ["switch on, supported", { enable_desktop_tools: true }, perms(), ["rows"]],
    ["switch on, unsupported", { enable_desktop_tools: true }, perms({ supported: false }), ["note"]],
    ["switch on, check refused", { enable_desktop_tools: true }, refuse("no"), []],
    ["switch off, unsupported", {}, perms({ supported: false }), []],
  ])("%s", async (_name, extra, answer, shown) => {
    renderTab(fakeNative({ check_desktop_permissions: answer }), config(extra));
    await flush();
    expect(screen.queryByRole("group", { name: "Accessibility" }) !== null).toBe(shown.includes("rows"));
    expect(screen.queryByRole("button", { name: "Re-check permissions" }) !== null).toBe(shown.includes("rows"));
    expect(
      screen.queryByText(DESKTOP_UNSUPPORTED_NOTE) !== null,
    ).toBe(shown.includes("note"));
  });

  it("on Linux the rows say what the display offers and have no settings button", async () => {
    renderTab(
      fakeNative({ check_desktop_permissions: perms({ platform: "linux", accessibility: false, screen_recording: false }) }),
      config({ enable_desktop_tools: true }),
    );
    const input = await screen.findByRole("group", { name: "Input control" });
    expect(input).toHaveTextContent("XTest extension");
    expect(screen.getByRole("group", { name: "Screen capture" })).toBeInTheDocument();
    expect(screen.queryByRole("group", { name: "Accessibility" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Open System Settings" })).toBeNull();
  });

  it("rows show granted and missing permissions; Open System Settings names the pane and shows a refusal", async () => {
    const native = fakeNative({
      check_desktop_permissions: perms({ accessibility: true, screen_recording: false }),
      open_system_settings_pane: refuse("no pane here"),
    });
    renderTab(native, config({ enable_desktop_tools: true }));
    const access = await screen.findByRole("group", { name: "Accessibility" });
    const screenRec = screen.getByRole("group", { name: "Screen Recording" });
    expect(access).toHaveTextContent("Required for window control, keyboard input, and reading selected text.");
    expect(screenRec).toHaveTextContent("Required for screenshots of windows or regions you don't own.");
    expect(within(access).queryByRole("button")).toBeNull();
    expect(access.querySelector("span.rounded-full")?.className).toMatch(/emerald/);
    expect(screenRec.querySelector("span.rounded-full")?.className).toMatch(/red/);
    fireEvent.click(within(screenRec).getByRole("button", { name: "Open System Settings" }));
    await flush();
    expect(native.named("open_system_settings_pane")).toEqual([["open_system_settings_pane", { pane: "screen_recording" }]]);
    expect(within(screenRec).getByRole("alert")).toHaveTextContent("no pane here");
  });

  it("Re-check checks at once; a refusal hides the rows until a check succeeds", async () => {
    let answer: Answer = perms({ screen_recording: false });
    const native = fakeNative({ check_desktop_permissions: () => (typeof answer === "function" ? (answer as () => unknown)() : answer) });
    renderTab(native, config({ enable_desktop_tools: true }));
    await screen.findByRole("group", { name: "Screen Recording" });
    answer = refuse("probe failed");
    fireEvent.click(screen.getByRole("button", { name: "Re-check permissions" }));
    await waitFor(() => expect(screen.queryByRole("group", { name: "Screen Recording" })).toBeNull());
    expect(native.named("check_desktop_permissions")).toHaveLength(2);
  });
});

describe("leaving the view", () => {
  it("drops its state: the next showing starts on Profile and loads again; late answers change nothing", async () => {
    const gate = deferred<AppConfig>();
    const native = fakeNative(base({ set_config_field: () => gate.promise }));
    const { unmount } = renderView(native);
    await openTab("ComfyUI");
    fireEvent.blur(screen.getByRole("textbox", { name: "ComfyUI URL" }));
    unmount();
    await act(async () => gate.resolve(config({ comfyui_url: "late" })));
    renderView(native);
    expect(screen.getByRole("tab", { name: "Profile" })).toHaveAttribute("aria-selected", "true");
    await waitFor(() => expect(native.named("get_config")).toHaveLength(2));
    await openTab("ComfyUI");
    await waitFor(() => expect((screen.getByRole("textbox", { name: "ComfyUI URL" }) as HTMLInputElement).value).toBe("http://127.0.0.1:8188"));
  });
});
