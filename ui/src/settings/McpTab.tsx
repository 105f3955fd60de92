import { useState } from "react";
import { Button } from "../ui/Button";
import type { SettingsActions } from "./SettingsView";
import { Caption, Card, Dot, FIELD_CLASSES } from "./parts";
import { commandLine, splitArgs, type McpServerRow } from "./settingsLogic";

export function McpTab({ servers, actions }: { servers: McpServerRow[]; actions: SettingsActions }) {
  const [name, setName] = useState("");
  const [command, setCommand] = useState("");
  const [args, setArgs] = useState("");

  const add = () => {
    void actions.addServer(name, command, splitArgs(args)).then((added) => {
      if (!added) return;
      setName("");
      setCommand("");
      setArgs("");
    });
  };

  return (
    <div className="flex flex-col gap-5">
      {servers.length === 0 ? (
        <p className="m-0 text-[12.5px] text-ink/45">No MCP servers configured.</p>
      ) : (
        <ul aria-label="MCP servers" className="m-0 flex list-none flex-col gap-2 p-0">
          {servers.map((server) => (
            <li key={server.name}>
              <Card className="flex items-start gap-3">
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <Dot on={server.connected} />
                    <span className="truncate text-[13px] font-medium text-ink/90">{server.name}</span>
                  </div>
                  <div className="mt-1 break-all font-mono text-[11px] text-ink/40">{commandLine(server)}</div>
                  {server.connected && (
                    <div className="mt-1 text-[11.5px] text-emerald-300/80">{server.toolCount} tools</div>
                  )}
                  {!server.connected && server.connecting && (
                    <div className="mt-1 text-[11.5px] text-ink/45">connecting…</div>
                  )}
                  {!server.connected && !server.connecting && server.error && (
                    <div className="mt-1 break-words text-[11.5px] text-red-300/80">{server.error}</div>
                  )}
                </div>
                <Button
                  size="sm"
                  variant="ghost"
                  aria-label={`Remove ${server.name}`}
                  onClick={() => actions.removeServer(server.name)}
                >
                  Remove
                </Button>
              </Card>
            </li>
          ))}
        </ul>
      )}
      <div className="flex flex-col gap-2">
        <Caption className="mb-0">add server</Caption>
        <input
          className={FIELD_CLASSES}
          placeholder="name (e.g. filesystem)"
          value={name}
          onChange={(e) => setName(e.target.value)}
          spellCheck={false}
        />
        <input
          className={FIELD_CLASSES}
          placeholder="command (e.g. npx)"
          value={command}
          onChange={(e) => setCommand(e.target.value)}
          spellCheck={false}
        />
        <input
          className={FIELD_CLASSES}
          placeholder="args (space-separated)"
          value={args}
          onChange={(e) => setArgs(e.target.value)}
          spellCheck={false}
        />
        <div>
          <Button size="sm" variant="primary" disabled={name === "" || command === ""} onClick={add}>
            Add MCP server
          </Button>
        </div>
      </div>
    </div>
  );
}
