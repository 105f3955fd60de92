#include "commands/mcp_startup.hpp"

#include "tolm/config/config.hpp"
#include "tolm/mcp/mcp_servers.hpp"

namespace tolm::desktop {

void start_configured_mcp_servers() {
  // No readable configuration: nothing to start; the listing reports the loader's text later.
  if (auto config = load_config()) start_mcp_servers_from_config(*config);
}

}  // namespace tolm::desktop
