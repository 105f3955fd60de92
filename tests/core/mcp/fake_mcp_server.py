#!/usr/bin/env python3
"""A scripted MCP server over standard input and output, for what the real servers cannot show:
a server that never answers, one that dies mid-call, one that pages badly, one that ignores its
input closing. Every message it receives is appended to the log file (one JSON line each).

Usage: fake_mcp_server.py LOG [OPTION...]
  --hang-initialize      never answer initialize
  --exit-initialize      exit with status 3 on initialize
  --error-initialize     answer initialize with a JSON-RPC error
  --revision R           answer initialize with protocol revision R
  --pages N              split the tool list into N pages (one tool per page, tools t1..tN)
  --repeat-cursor        the second page names the first page's cursor again
  --hang-list            never answer tools/list
  --no-tools             list no tools
  --tools-file F         list the tools in the JSON file F
  --stubborn             ignore SIGTERM and the end of the input
  --deaf                 stop reading the input once the tools are listed
  --stderr TEXT          write TEXT to standard error at start
Tools (unless --pages or --no-tools):
  echo {"text"}          answers the text
  hang {"marker"}        writes the marker file, then never answers
  die                    exits with status 7 before answering
  ask                    sends the client a ping and a sampling request, answers what came back
  noise                  prints a line that is not JSON, a notification and an unknown answer first
  raw {"result"}         answers the given result object unchanged
  getenv {"name"}        answers the variable's value, or <unset>
  flood {"bytes"}        writes that many bytes without a line feed, then never answers
  big {"bytes"}          answers a text of that many bytes: "x" repeated, ending in "END"
"""
import json
import os
import signal
import sys
import time

log_path = sys.argv[1]
opts = sys.argv[2:]


def option(name):
    return name in opts


def value(name, default=None):
    return opts[opts.index(name) + 1] if name in opts else default


def log(message):
    with open(log_path, "a") as f:
        f.write(json.dumps(message) + "\n")


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


def answer(mid, result):
    send({"jsonrpc": "2.0", "id": mid, "result": result})


def tool(name):
    return {"name": name, "description": "the " + name + " tool", "inputSchema": {"type": "object"}}


def read_message():
    line = sys.stdin.readline()
    if not line:
        return None
    message = json.loads(line)
    log(message)
    return message


def hang():
    while True:
        time.sleep(3600)


if option("--stubborn"):
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
log({"pid": os.getpid()})
if option("--stderr"):
    sys.stderr.write(value("--stderr") + "\n")
    sys.stderr.flush()

pages = int(value("--pages", "0"))
tools = [tool("echo"), tool("hang"), tool("die"), tool("ask"), tool("noise"), tool("raw"), tool("getenv"),
         tool("flood"), tool("big")]
if pages:
    tools = [tool("t%d" % i) for i in range(1, pages + 1)]
if option("--no-tools"):
    tools = []
if option("--tools-file"):
    with open(value("--tools-file")) as f:
        tools = json.load(f)

while True:
    message = read_message()
    if message is None:
        if option("--stubborn"):
            hang()
        sys.exit(0)
    method = message.get("method")
    mid = message.get("id")
    params = message.get("params") or {}
    if method == "initialize":
        if option("--hang-initialize"):
            continue
        if option("--exit-initialize"):
            sys.exit(3)
        if option("--error-initialize"):
            send({"jsonrpc": "2.0", "id": mid, "error": {"code": -32600, "message": "go away"}})
            continue
        answer(mid, {"protocolVersion": value("--revision", "2025-11-25"), "capabilities": {"tools": {}},
                     "serverInfo": {"name": "fake", "version": "1"}})
    elif method == "tools/list":
        if option("--hang-list"):
            continue
        if not pages:
            answer(mid, {"tools": tools})
            if option("--deaf"):
                hang()
            continue
        page = int(params.get("cursor", "c0")[1:])
        result = {"tools": [tools[page]]}
        if page + 1 < pages:
            result["nextCursor"] = "c%d" % (page + 1)
        if option("--repeat-cursor") and page == 1:
            result["nextCursor"] = "c1"
        answer(mid, result)
    elif method == "tools/call":
        name = params.get("name")
        args = params.get("arguments")
        if name == "echo":
            answer(mid, {"content": [{"type": "text", "text": args.get("text", "")}]})
        elif name == "hang":
            if "marker" in args:
                open(args["marker"], "w").close()
        elif name == "die":
            sys.exit(7)
        elif name == "ask":
            send({"jsonrpc": "2.0", "id": "p1", "method": "ping"})
            send({"jsonrpc": "2.0", "id": 77, "method": "sampling/createMessage", "params": {}})
            replies = [read_message(), read_message()]
            answer(mid, {"content": [{"type": "text", "text": json.dumps(replies, sort_keys=True)}]})
        elif name == "noise":
            sys.stdout.write("debug: not a message\n")
            send({"jsonrpc": "2.0", "method": "notifications/message", "params": {"level": "info", "data": "x"}})
            answer(987654, {"content": []})
            answer(mid, {"content": [{"type": "text", "text": "after the noise"}]})
        elif name == "raw":
            answer(mid, args["result"])
        elif name == "flood":
            chunk = "y" * 65536
            left = args["bytes"]
            while left > 0:
                sys.stdout.write(chunk[:min(left, len(chunk))])
                left -= len(chunk)
            sys.stdout.flush()
            hang()
        elif name == "big":
            answer(mid, {"content": [{"type": "text", "text": "x" * (args["bytes"] - 3) + "END"}]})
        elif name == "getenv":
            text = os.environ.get(args["name"], "<unset>")
            answer(mid, {"content": [{"type": "text", "text": text}]})
        else:
            send({"jsonrpc": "2.0", "id": mid, "error": {"code": -32602, "message": "Unknown tool: %s" % name}})
    elif mid is not None and method is not None:
        send({"jsonrpc": "2.0", "id": mid, "error": {"code": -32601, "message": "Method not found"}})
