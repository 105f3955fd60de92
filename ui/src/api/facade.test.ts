// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { createFacade, type CommandFacade } from "./facade";
import type { CommandName } from "./types";

type Row = [method: keyof CommandFacade, params: unknown[], command: CommandName, args: unknown];

const msgs = [{ role: "user", content: "hi" }];
const profile = { display_name: "a", email: "a@b.c", auth_endpoint: "", signed_in: false };

// Every command of the native table, with the argument object it must receive.
const rows: Row[] = [
  ["listModels", [], "list_models", undefined],
  ["activeModel", [], "active_model", undefined],
  ["setActiveModel", ["qwen3:8b"], "set_active_model", { model: "qwen3:8b" }],
  ["listTranscripts", [], "list_transcripts", { limit: 50 }],
  ["listTranscripts", [7], "list_transcripts", { limit: 7 }],
  ["loadTranscript", ["s1"], "load_transcript", { session_id: "s1", last: null, before_last: null }],
  ["loadTranscript", ["s1", { last: 24 }], "load_transcript", { session_id: "s1", last: 24, before_last: null }],
  ["loadTranscript", ["s1", { beforeLast: 0, last: 5 }], "load_transcript", { session_id: "s1", last: 5, before_last: 0 }],
  ["sendMessage", [msgs, "m", "s1"], "send_message", { input: { messages: msgs, model: "m", session_id: "s1" } }],
  ["sendMessage", [msgs], "send_message", { input: { messages: msgs, model: null, session_id: null } }],
  ["getConfig", [], "get_config", undefined],
  ["setConfigField", ["theme", "light"], "set_config_field", { input: { key: "theme", value: "light" } }],
  ["setConfigField", ["x", null], "set_config_field", { input: { key: "x", value: null } }],
  ["readImageAsDataUrl", ["/a.png"], "read_image_as_data_url", { path: "/a.png" }],
  ["copyImageToClipboard", ["/a.png"], "copy_image_to_clipboard", { path: "/a.png" }],
  ["saveImageAs", ["/a.png"], "save_image_as", { src_path: "/a.png" }],
  ["newSessionId", [], "new_session_id", undefined],
  ["listSlashCommands", [], "list_slash_commands", undefined],
  ["installComfyui", [], "install_comfyui_cmd", undefined],
  ["startComfyui", [], "start_comfyui_cmd", undefined],
  ["stopComfyui", [], "stop_comfyui_cmd", undefined],
  ["downloadImageModel", ["comfyui:sdxl"], "download_image_model_cmd", { model_key: "comfyui:sdxl" }],
  ["getUserProfile", [], "get_user_profile", undefined],
  ["saveUserProfile", [profile], "save_user_profile", { profile }],
  ["saveCredential", ["acc", "pw"], "save_credential", { account: "acc", password: "pw" }],
  ["getCredential", ["password:a@b.c"], "get_credential", { account: "password:a@b.c" }],
  ["deleteCredential", ["acc"], "delete_credential", { account: "acc" }],
  ["signIn", ["a@b.c", "pw", true], "sign_in", { input: { email: "a@b.c", password: "pw", remember: true } }],
  ["signUp", ["a@b.c", "pw", "Jo", "Do", false], "sign_up",
    { input: { email: "a@b.c", password: "pw", first_name: "Jo", last_name: "Do", remember: false } }],
  ["signOut", [], "sign_out", undefined],
  ["listMcpServers", [], "list_mcp_servers", undefined],
  ["addMcpServer", ["fs", "npx", ["-y", "srv"]], "add_mcp_server", { input: { name: "fs", command: "npx", args: ["-y", "srv"] } }],
  ["removeMcpServer", ["fs"], "remove_mcp_server", { name: "fs" }],
  ["listProjectMemory", [], "list_project_memory", { project_path: null }],
  ["listProjectMemory", ["/p"], "list_project_memory", { project_path: "/p" }],
  ["saveObservation", ["note"], "save_observation", { input: { text: "note", scope: "project" } }],
  ["saveObservation", ["note", "global"], "save_observation", { input: { text: "note", scope: "global" } }],
  ["forgetProjectMemory", [3], "forget_project_memory", { input: { index: 3 } }],
  ["tokenUsage", ["m", msgs], "token_usage", { input: { model: "m", messages: msgs } }],
  ["runSlash", ["/tree"], "run_slash_text", { input: { command: "/tree", args: "" } }],
  ["runSlash", ["/grep", "foo bar"], "run_slash_text", { input: { command: "/grep", args: "foo bar" } }],
  ["listModelRegistry", [], "list_model_registry", undefined],
  ["pullOllamaModel", ["llama3"], "pull_ollama_model", { model: "llama3" }],
  ["deleteTranscript", ["s1"], "delete_transcript", { session_id: "s1" }],
  ["getActiveProject", [], "get_active_project", undefined],
  ["setActiveProject", ["/p"], "set_active_project", { path: "/p" }],
  ["clearActiveProject", [], "clear_active_project", undefined],
  ["forgetRecentProject", ["/p"], "forget_recent_project", { path: "/p" }],
  ["scanProject", ["/p"], "scan_project", { path: "/p" }],
  ["listProjectFiles", [], "list_project_files", { path: null }],
  ["listProjectFiles", ["/p/src"], "list_project_files", { path: "/p/src" }],
  ["readProjectFile", ["/p/a.ts"], "read_project_file", { path: "/p/a.ts" }],
  ["writeProjectFile", ["/p/a.ts", "x"], "write_project_file", { path: "/p/a.ts", content: "x" }],
  ["drainEditorEvents", [], "drain_editor_events", undefined],
  ["checkDesktopPermissions", [], "check_desktop_permissions", undefined],
  ["openSystemSettingsPane", ["accessibility"], "open_system_settings_pane", { pane: "accessibility" }],
];

describe("command facade", () => {
  it.each(rows)("%s(%j) calls %s with %j", async (method, params, command, args) => {
    const invoke = vi.fn().mockResolvedValue("answer");
    const facade = createFacade(invoke);
    const fn = facade[method] as (...a: unknown[]) => Promise<unknown>;
    await expect(fn(...params)).resolves.toBe("answer");
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith(command, args);
  });

  it("covers each of the 47 native commands exactly once by name", () => {
    const facade = createFacade(vi.fn());
    expect(Object.keys(facade)).toHaveLength(47);
    expect(new Set(rows.map((r) => r[2])).size).toBe(47);
    expect(new Set(rows.map((r) => r[0]))).toEqual(new Set(Object.keys(facade)));
  });

  it("passes a refusal through unchanged", async () => {
    const facade = createFacade(vi.fn().mockRejectedValue("sign-in failed (401): bad"));
    await expect(facade.signIn("a", "b", true)).rejects.toBe("sign-in failed (401): bad");
  });
});
