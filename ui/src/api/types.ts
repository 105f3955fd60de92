// Records that cross the command bridge, as the native side writes them.

export type Role = "system" | "user" | "assistant" | "tool";

export interface ToolCall {
  function: { name: string; arguments: unknown };
}

export interface ChatMessage {
  role: Role | string;
  content: string;
  tool_calls?: ToolCall[];
  name?: string;
  images?: string[];
}

export interface UserProfile {
  display_name: string;
  email: string;
  auth_endpoint: string;
  signed_in: boolean;
}

export interface SignInOutput {
  profile: UserProfile;
  token_preview: string | null;
  note: string;
}

export interface AppConfig {
  schema_version: number;
  default_model: string;
  ollama_models_path: string;
  extra: Record<string, unknown>;
}

export interface ModelEntry {
  name: string;
  size: number;
  modified_at: string;
}

export interface TranscriptSummary {
  session_id: string;
  timestamp: string;
  model: string;
  project: string;
  messages: number;
  title: string;
  preview: string;
  project_label: string;
}

export interface TranscriptPayload {
  session_id: string;
  model: string;
  project: string;
  timestamp: string;
  messages: ChatMessage[];
  /**
   * Given with a window: how many stored messages there are from its first message to the end, and
   * whether any comes before it.
   */
  from_end?: number;
  more_before?: boolean;
}

/**
 * Which stored messages load_transcript gives: the `last` ones before the last `beforeLast` stored ones
 * (the end when absent). Counted from the end, so a window near the end costs what it holds.
 */
export interface MessageWindow {
  last?: number;
  beforeLast?: number;
}

export interface SendMessageOutput {
  message: ChatMessage;
  model: string;
  messages: ChatMessage[];
  session_id: string;
}

export interface SlashCommandEntry {
  command: string;
  description: string;
}

export interface ProjectInfo {
  path: string;
  name: string;
  last_opened: string;
  ecosystems: string[];
}

export interface ActiveProjectState {
  active: ProjectInfo | null;
  recent: ProjectInfo[];
}

export interface AgentEditorEvent {
  kind: string;
  payload: unknown;
  ts: string;
}

export interface FileNode {
  name: string;
  path: string;
  kind: "dir" | "file";
  has_children: boolean;
}

export interface FileContent {
  path: string;
  language: string;
  content: string;
  size_bytes: number;
  truncated: boolean;
}

export interface DesktopPermissions {
  accessibility: boolean;
  screen_recording: boolean;
  platform: string;
  supported: boolean;
}

/** One entry of the built-in model registry, as `list_model_registry` answers it. */
export interface RegistryModel {
  key: string;
  summary: string;
  size_gb: number;
  use_cases: string[];
  tool_support: boolean;
  vision: boolean;
  source: string;
  min_ram_gb: number;
  recommended_ram_gb: number;
}

/**
 * Records read by views that shape them themselves. A `list_mcp_servers` row holds `name`, `command`,
 * `args`, `tool_count`, `connected`, `connecting` (true while a connect of the server runs) and `error`.
 */
export type McpServerEntry = Record<string, unknown>;
export type MemoryEntry = Record<string, unknown>;
export type TokenUsage = Record<string, unknown>;
export type ProjectScanResult = Record<string, unknown>;

// The record arguments, as the native side reads them (fields left out take the native defaults).

export interface SendMessageInput {
  messages: ChatMessage[];
  model: string | null;
  session_id: string | null;
}

export interface ConfigFieldInput {
  key: string;
  value: unknown;
}

export interface SignInInput {
  email: string;
  password: string;
  remember: boolean;
  endpoint?: string | null;
}

export interface SignUpInput extends SignInInput {
  first_name: string;
  last_name: string;
}

export interface McpServerInput {
  name: string;
  command: string;
  args: string[];
}

export interface ObservationInput {
  text: string;
  scope?: string | null;
  project_path?: string | null;
}

export interface ForgetMemoryInput {
  index: number;
  project_path?: string | null;
}

export interface TokenUsageInput {
  model: string;
  messages: ChatMessage[];
}

export interface SlashInput {
  command: string;
  args: string;
}

/**
 * Every native command with its argument object (`undefined`: it takes none) and its answer. The
 * facade is typed by this map alone.
 */
export interface Commands {
  get_user_profile: { args: undefined; answer: UserProfile };
  save_user_profile: { args: { profile: UserProfile }; answer: UserProfile };
  get_credential: { args: { account: string }; answer: string | null };
  save_credential: { args: { account: string; password: string }; answer: null };
  delete_credential: { args: { account: string }; answer: null };
  sign_in: { args: { input: SignInInput }; answer: SignInOutput };
  sign_up: { args: { input: SignUpInput }; answer: SignInOutput };
  sign_out: { args: undefined; answer: UserProfile };
  get_config: { args: undefined; answer: AppConfig };
  set_config_field: { args: { input: ConfigFieldInput }; answer: AppConfig };
  active_model: { args: undefined; answer: string };
  set_active_model: { args: { model: string }; answer: null };
  list_models: { args: undefined; answer: ModelEntry[] };
  list_model_registry: { args: undefined; answer: RegistryModel[] };
  pull_ollama_model: { args: { model: string }; answer: string };
  send_message: { args: { input: SendMessageInput }; answer: SendMessageOutput };
  token_usage: { args: { input: TokenUsageInput }; answer: TokenUsage };
  new_session_id: { args: undefined; answer: string };
  list_transcripts: { args: { limit: number | null }; answer: TranscriptSummary[] };
  load_transcript: {
    args: { session_id: string; last: number | null; before_last: number | null };
    answer: TranscriptPayload;
  };
  delete_transcript: { args: { session_id: string }; answer: null };
  scan_project: { args: { path: string }; answer: ProjectScanResult };
  get_active_project: { args: undefined; answer: ActiveProjectState };
  set_active_project: { args: { path: string }; answer: ActiveProjectState };
  clear_active_project: { args: undefined; answer: ActiveProjectState };
  forget_recent_project: { args: { path: string }; answer: ActiveProjectState };
  list_project_files: { args: { path: string | null }; answer: FileNode[] };
  read_project_file: { args: { path: string }; answer: FileContent };
  write_project_file: { args: { path: string; content: string }; answer: null };
  list_slash_commands: { args: undefined; answer: SlashCommandEntry[] };
  run_slash_text: { args: { input: SlashInput }; answer: string };
  save_observation: { args: { input: ObservationInput }; answer: string };
  list_project_memory: { args: { project_path: string | null }; answer: MemoryEntry[] };
  forget_project_memory: { args: { input: ForgetMemoryInput }; answer: boolean };
  list_mcp_servers: { args: undefined; answer: McpServerEntry[] };
  add_mcp_server: { args: { input: McpServerInput }; answer: null };
  remove_mcp_server: { args: { name: string }; answer: null };
  drain_editor_events: { args: undefined; answer: AgentEditorEvent[] };
  read_image_as_data_url: { args: { path: string }; answer: string };
  save_image_as: { args: { src_path: string }; answer: string | null };
  copy_image_to_clipboard: { args: { path: string }; answer: null };
  open_system_settings_pane: { args: { pane: string }; answer: null };
  check_desktop_permissions: { args: undefined; answer: DesktopPermissions };
  start_comfyui_cmd: { args: undefined; answer: string };
  stop_comfyui_cmd: { args: undefined; answer: string };
  install_comfyui_cmd: { args: undefined; answer: string[] };
  download_image_model_cmd: { args: { model_key: string }; answer: string[] };
}

export type CommandName = keyof Commands;
export type CommandArgs<N extends CommandName> = Commands[N]["args"];
export type CommandAnswer<N extends CommandName> = Commands[N]["answer"];
