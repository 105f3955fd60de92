import { invoke as nativeInvoke, type InvokeFn } from "../native/bridge";
import type {
  ChatMessage,
  CommandAnswer,
  CommandArgs,
  CommandName,
  MessageWindow,
  UserProfile,
} from "./types";

/** A command's argument list: nothing for a command that takes no arguments, else its argument object. */
type ArgList<N extends CommandName> = CommandArgs<N> extends undefined ? [] : [args: CommandArgs<N>];

/**
 * One method per native command, typed by the command map of ./types. Each returns the command's
 * promise unchanged: the answer on success, the error text as the rejection. No defaults beyond the
 * ones named here, no retries.
 */
export function createFacade(invoke: InvokeFn) {
  const call = <N extends CommandName>(name: N, ...args: ArgList<N>) =>
    invoke(name, args[0] as Record<string, unknown> | undefined) as Promise<CommandAnswer<N>>;
  return {
    listModels: () => call("list_models"),
    activeModel: () => call("active_model"),
    setActiveModel: (model: string) => call("set_active_model", { model }),
    listTranscripts: (limit = 50) => call("list_transcripts", { limit }),
    /** The whole conversation, or the window of its messages asked for. */
    loadTranscript: (sessionId: string, window: MessageWindow = {}) =>
      call("load_transcript", { session_id: sessionId, last: window.last ?? null, before_last: window.beforeLast ?? null }),
    sendMessage: (messages: ChatMessage[], model?: string | null, sessionId?: string | null) =>
      call("send_message", {
        input: { messages, model: model ?? null, session_id: sessionId ?? null },
      }),
    getConfig: () => call("get_config"),
    setConfigField: (key: string, value: unknown) =>
      call("set_config_field", { input: { key, value } }),
    readImageAsDataUrl: (path: string) => call("read_image_as_data_url", { path }),
    copyImageToClipboard: (path: string) => call("copy_image_to_clipboard", { path }),
    saveImageAs: (path: string) => call("save_image_as", { src_path: path }),
    newSessionId: () => call("new_session_id"),
    listSlashCommands: () => call("list_slash_commands"),
    installComfyui: () => call("install_comfyui_cmd"),
    startComfyui: () => call("start_comfyui_cmd"),
    stopComfyui: () => call("stop_comfyui_cmd"),
    downloadImageModel: (key: string) =>
      call("download_image_model_cmd", { model_key: key }),
    getUserProfile: () => call("get_user_profile"),
    saveUserProfile: (profile: UserProfile) => call("save_user_profile", { profile }),
    saveCredential: (account: string, password: string) =>
      call("save_credential", { account, password }),
    getCredential: (account: string) => call("get_credential", { account }),
    deleteCredential: (account: string) => call("delete_credential", { account }),
    signIn: (email: string, password: string, remember: boolean) =>
      call("sign_in", { input: { email, password, remember } }),
    signUp: (email: string, password: string, firstName: string, lastName: string, remember: boolean) =>
      call("sign_up", {
        input: { email, password, first_name: firstName, last_name: lastName, remember },
      }),
    signOut: () => call("sign_out"),
    listMcpServers: () => call("list_mcp_servers"),
    addMcpServer: (name: string, command: string, args: string[]) =>
      call("add_mcp_server", { input: { name, command, args } }),
    removeMcpServer: (name: string) => call("remove_mcp_server", { name }),
    listProjectMemory: (projectPath?: string | null) =>
      call("list_project_memory", { project_path: projectPath ?? null }),
    saveObservation: (text: string, scope = "project") =>
      call("save_observation", { input: { text, scope } }),
    forgetProjectMemory: (index: number) =>
      call("forget_project_memory", { input: { index } }),
    tokenUsage: (model: string, messages: ChatMessage[]) =>
      call("token_usage", { input: { model, messages } }),
    runSlash: (command: string, args = "") =>
      call("run_slash_text", { input: { command, args } }),
    listModelRegistry: () => call("list_model_registry"),
    pullOllamaModel: (model: string) => call("pull_ollama_model", { model }),
    deleteTranscript: (sessionId: string) =>
      call("delete_transcript", { session_id: sessionId }),
    getActiveProject: () => call("get_active_project"),
    setActiveProject: (path: string) => call("set_active_project", { path }),
    clearActiveProject: () => call("clear_active_project"),
    forgetRecentProject: (path: string) =>
      call("forget_recent_project", { path }),
    scanProject: (path: string) => call("scan_project", { path }),
    listProjectFiles: (path?: string | null) =>
      call("list_project_files", { path: path ?? null }),
    readProjectFile: (path: string) => call("read_project_file", { path }),
    writeProjectFile: (path: string, content: string) =>
      call("write_project_file", { path, content }),
    drainEditorEvents: () => call("drain_editor_events"),
    checkDesktopPermissions: () => call("check_desktop_permissions"),
    openSystemSettingsPane: (pane: string) => call("open_system_settings_pane", { pane }),
  };
}

export type CommandFacade = ReturnType<typeof createFacade>;

/** The facade over the window's bridge. */
export const api: CommandFacade = createFacade(nativeInvoke);
