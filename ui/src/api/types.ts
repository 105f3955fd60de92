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

/** Records read by views that shape them themselves. */
export type McpServerEntry = Record<string, unknown>;
export type MemoryEntry = Record<string, unknown>;
export type TokenUsage = Record<string, unknown>;
export type ProjectScanResult = Record<string, unknown>;
