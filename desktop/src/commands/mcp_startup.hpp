#pragma once
// The program's start connects the configured MCP servers in the background (the window and
// tolm-invoke alike), so a turn right after a restart has their tools.

namespace tolm::desktop {

// Loads the configuration and starts every auto_connect server without waiting; an unreadable
// configuration starts nothing.
void start_configured_mcp_servers();

}  // namespace tolm::desktop
