/** How long a view waits before listing the MCP servers again while one of them is still connecting. */
export const CONNECTING_RELIST_MS = 1000;

/** Whether a row of a `list_mcp_servers` answer says its server is still connecting. */
export function isConnecting(row: unknown): boolean {
  return !!row && typeof row === "object" && (row as Record<string, unknown>).connecting === true;
}

/** Whether any row of a `list_mcp_servers` answer is still connecting. */
export function anyConnecting(answer: unknown): boolean {
  return Array.isArray(answer) && answer.some(isConnecting);
}
