// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../api/types";
import { buildBubbles, statusText, stepKey, thoughtPreview, type Bubble } from "./bubbles";
import { dataUrlImages, findImagePaths, withoutDataUrlImages } from "./images";
import { confirmOffer } from "./offers";
import { splitThoughts } from "./thoughts";
import { extractToolCalls, summarizeArgs } from "./toolCalls";

describe("splitThoughts", () => {
  it.each<[string, string, string[], string]>([
    ["no thoughts", "  plain  ", [], "plain"],
    ["one block across lines", "<think>\n step 1\n step 2 \n</think>\n\nAnswer", ["step 1\n step 2"], "Answer"],
    ["two blocks in order", "<think>a</think>x<think> b </think>y", ["a", "b"], "xy"],
    ["an empty block still counts", "<think></think>Hi", [""], "Hi"],
    ["an unclosed block stays in the text", "<think>still going", [], "<think>still going"],
    ["a block ends at the nearest closing tag", "<think>a</think>b</think>", ["a"], "b</think>"],
  ])("%s", (_name, input, thoughts, text) => {
    expect(splitThoughts(input)).toEqual({ thoughts, text });
  });
});

describe("extractToolCalls", () => {
  it.each<[string, string, { name: string; arguments: unknown }[], string]>([
    ["a bare call", '{"name": "read_file", "arguments": {"path": "a.ts"}}', [{ name: "read_file", arguments: { path: "a.ts" } }], ""],
    ["a call between texts", 'Let me look.\n{ "name" : "ls", "arguments": {} }\n\n\n\nDone.',
      [{ name: "ls", arguments: {} }], "Let me look.\n\nDone."],
    ["arguments under function", '{"name": "git", "function": {"arguments": {"args": "status"}}}',
      [{ name: "git", arguments: { args: "status" } }], ""],
    ["null arguments count as missing", '{"name": "git", "arguments": null, "function": {"arguments": {"a": 1}}}',
      [{ name: "git", arguments: { a: 1 } }], ""],
    ["no arguments at all give an empty object", '{"name": "screenshot"}', [{ name: "screenshot", arguments: {} }], ""],
    ["non-object arguments are kept as they are", '{"name": "run_command", "arguments": "ls -la"}',
      [{ name: "run_command", arguments: "ls -la" }], ""],
    ["braces and quotes inside strings", '{"name": "write_file", "arguments": {"content": "fn() { \\"}\\" }"}} ok',
      [{ name: "write_file", arguments: { content: 'fn() { "}" }' } }], "ok"],
    ["a function-only object stays in the text", '{"function": {"name": "x", "arguments": {}}}', [],
      '{"function": {"name": "x", "arguments": {}}}'],
    ["a name that is not text stays", '{"name": 3, "arguments": {}}', [], '{"name": 3, "arguments": {}}'],
    ["ordinary braces stay", "const o = {a: 1}; {\"x\": 2}", [], "const o = {a: 1}; {\"x\": 2}"],
    ["invalid JSON stays", '{"name": "x", oops} tail', [], '{"name": "x", oops} tail'],
    ["an unclosed call is left as text", 'see {"name": "x", "arguments": {', [], 'see {"name": "x", "arguments": {'],
    ["the probe looks only at 80 characters", `{${" ".repeat(80)}"name": "x"}`, [], `{${" ".repeat(80)}"name": "x"}`],
    ["two calls in order", '{"name":"a","arguments":{}} {"name":"b","arguments":{"k":1}}',
      [{ name: "a", arguments: {} }, { name: "b", arguments: { k: 1 } }], ""],
  ])("%s", (_name, input, calls, text) => {
    expect(extractToolCalls(input)).toEqual({ calls, text });
  });
});

describe("summarizeArgs", () => {
  const long = "x".repeat(51);
  it.each<[unknown, string]>([
    [{}, ""],
    [{ path: "src/a.ts" }, "path: src/a.ts"],
    [{ path: "a", line: 3, col: 4 }, "path: a +2"],
    [{ n: 5 }, "n: 5"],
    [{ opts: { deep: true } }, 'opts: {"deep":true}'],
    [{ text: long }, `text: ${"x".repeat(47)}…`],
    [{ text: "y".repeat(50) }, `text: ${"y".repeat(50)}`],
    ["ls -la", "ls -la"],
    [[1, 2, 3], "[1,2,3]"],
    [42, "42"],
    ["z".repeat(80), "z".repeat(80)],
  ])("%j → %j", (args, summary) => {
    expect(summarizeArgs(args)).toBe(summary);
  });
});

describe("confirmOffer", () => {
  it.each<[string, string, object | null]>([
    ["ComfyUI missing", "ComfyUI is not installed. Run /install-comfy first.",
      { yesLabel: "Install ComfyUI", noLabel: "Not now", action: { cmd: "/install-comfy" },
        prompt: "ComfyUI isn't installed yet. Install it locally? (~2 GB, 5–15 min)" }],
    ["ComfyUI missing, other wording", "Sorry: COMFYUI ISN'T INSTALLED", { action: { cmd: "/install-comfy" } }],
    ["checkpoint missing with size",
      'Checkpoint `sd_xl_base_1.0.safetensors` is not present in the managed install. Ask the user if they want to download it (~6.9 GB), then call the `download_image_model` tool with model="comfyui:sdxl-base".',
      { prompt: "Download checkpoint `comfyui:sdxl-base` (~6.9 GB)?", yesLabel: "Download", noLabel: "Cancel",
        action: { cmd: "/download-image-model", args: "comfyui:sdxl-base" } }],
    ["checkpoint without size", "Missing checkpoint for comfyui:flux1-schnell",
      { prompt: "Download checkpoint `comfyui:flux1-schnell` (a few GB)?", action: { cmd: "/download-image-model", args: "comfyui:flux1-schnell" } }],
    ["key after download_image_model", "call download_image_model:sdxl — checkpoint ~ 7 GB",
      { prompt: "Download checkpoint `comfyui::sdxl` (~7 GB)?" }],
    ["a key without the missing words", "Generated with comfyui:sdxl-base in 3 s", null],
    ["nothing to offer", "Error: file not found", null],
  ])("%s", (_name, text, offer) => {
    const got = confirmOffer(text);
    if (offer === null) expect(got).toBeNull();
    else expect(got).toMatchObject(offer);
  });
});

describe("findImagePaths", () => {
  it.each<[string, string | null, string[]]>([
    ["nothing", null, []],
    ["a path ending a sentence", "Saved to /home/u/.tolm/generated/cat.png.", ["/home/u/.tolm/generated/cat.png"]],
    ["the same path twice", "/a/b.PNG and again /a/b.PNG!", ["/a/b.PNG"]],
    ["home and relative paths unchanged", "see ~/pics/x.jpeg, ./out/y.webp;", ["~/pics/x.jpeg", "./out/y.webp"]],
    ["inside quotes and backticks", "`/a/x.gif` '/b/y.bmp' \"/c/z.svg\"", ["/a/x.gif", "/b/y.bmp", "/c/z.svg"]],
    ["a path inside a web address is not found", "https://example.org/img/cat.png", []],
    ["a path glued to a word is not found", "file=/tmp/a.png", []],
    ["stops at angle brackets", "</tmp/a.png>", []],
    ["non-image files are skipped", "/src/main.rs /a/photo.jpg?", ["/a/photo.jpg"]],
    ["a data URL is not searched", "data:image/png;base64,AAAA/x.png /real.png", ["/real.png"]],
  ])("%s", (_name, text, paths) => {
    expect(findImagePaths(text)).toEqual(paths);
  });

  it("takes strict data-URL images out of a text", () => {
    const text = "before data:image/png;base64,iVBOR+/= mid data:text/html;base64,PHNjcmlwdD4= data:image/svg+xml;base64,AB after";
    expect(dataUrlImages(text)).toEqual(["data:image/png;base64,iVBOR+/=", "data:image/svg+xml;base64,AB"]);
    expect(withoutDataUrlImages(text)).toBe("before  mid data:text/html;base64,PHNjcmlwdD4=  after");
  });
});

describe("buildBubbles", () => {
  const a = (content: string): ChatMessage => ({ role: "assistant", content });
  const t = (content: string, name = "read_file"): ChatMessage => ({ role: "tool", name, content });
  const call = (name: string, args: object = {}) => JSON.stringify({ name, arguments: args });
  const kinds = (b: Bubble[]) =>
    b.map((x) => (x.kind === "step" ? `step:${x.step.status}${x.repeats > 1 ? "x" + x.repeats : ""}` : x.kind));

  it.each<[string, ChatMessage[], string[]]>([
    ["a call-only reply gives a step holding the next tool message", [a(call("read_file")), t("contents")], ["step:ok"]],
    ["two calls pair with two results in order", [a(call("a") + call("b")), t("1"), t("2")], ["step:ok", "step:ok"]],
    ["a second call without result is running", [a(call("a") + call("b")), t("1")], ["step:ok", "step:running"]],
    ["three identical calls and results merge", [a(call("ls")), t("x"), a(call("ls")), t("x"), a(call("ls")), t("x")], ["step:okx3"]],
    ["an assistant text between them keeps them apart", [a(call("ls")), t("x"), a("so"), a(call("ls")), t("x")], ["step:ok", "assistant", "step:ok"]],
    ["a result mentioning error fails", [a(call("run")), t("Build ERROR at line 3")], ["step:error"]],
    ["an offer marks the step failed", [a(call("generate_image")), t("ComfyUI is not installed.")], ["step:error"]],
    ["a guard's refusal fails", [a(call("write_file", { path: ".env" })), t("[blocked: Permission denied: protected path: .env]", "write_file")], ["step:error"]],
    ["a tool's refusal fails", [a(call("send_keys")), t("[blocked: provide either text or shortcut]", "send_keys")], ["step:error"]],
    ["a tool's failure text fails", [a(call("read_file")), t("Error: No such file")], ["step:error"]],
    ["an unclaimed refusal fails", [t("[blocked: Permission denied: protected path: .env]", "write_file")], ["step:error"]],
    ["a refusal counts only at the start, as the loop reads it", [a(call("read_file")), t("notes: [blocked: x]")], ["step:ok"]],
    ["an unclaimed tool message is a step of its own", [{ role: "user", content: "hi" }, t("/help", "/help")], ["user", "step:ok"]],
    ["a progress message that ends on the native side's failure line fails",
      [t("pulling manifest", "install_progress"), a("so"), t("[error] pull model manifest: file does not exist", "install_progress")],
      ["step:ok", "assistant", "step:error"]],
    ["thoughts come first, system messages are not shown",
      [{ role: "system", content: "s" }, a("<think>plan</think>Hello")], ["thought", "assistant"]],
    ["a failed turn's answer is an error, thoughts and calls in it unparsed",
      [a("[error] <think>x</think>" + call("ls"))], ["error"]],
    ["only the page's prefix marks an error", [a("error: the build failed"), a(" [error] x")], ["assistant", "assistant"]],
  ])("%s", (_name, messages, expected) => {
    expect(kinds(buildBubbles(messages))).toEqual(expected);
  });

  it("does not take a tool message that follows plain text as a result", () => {
    const b = buildBubbles([a("Just text"), t("orphan", "x")]);
    expect(b.map((x) => x.kind)).toEqual(["assistant", "step"]);
    expect(b[1].kind === "step" && b[1].step.call).toBeNull();
  });

  it("takes a reply's native tool_calls as its calls when its text holds none", () => {
    const native = (calls: { function: { name: string; arguments: unknown } }[], content = ""): ChatMessage =>
      ({ role: "assistant", content, tool_calls: calls });
    const rm = { function: { name: "run_command", arguments: { command: "rm -f docs/a.md" } } };
    const ls = { function: { name: "list_files", arguments: {} } };
    const b = buildBubbles([native([rm, ls]), t("", "run_command"), t("a", "list_files")]);
    expect(kinds(b)).toEqual(["step:ok", "step:ok"]);
    expect(b[0].kind === "step" && b[0].step.call).toEqual({ name: "run_command", arguments: { command: "rm -f docs/a.md" } });
    expect(b[0].kind === "step" && summarizeArgs(b[0].step.call!.arguments)).toBe("command: rm -f docs/a.md");
    // Calls written in the text win; a record without a name is left out.
    const written = buildBubbles([native([rm], call("read_file", { path: "x" })), t("x")]);
    expect(written[0].kind === "step" && written[0].step.call?.name).toBe("read_file");
    expect(kinds(buildBubbles([native([{ function: { name: "", arguments: {} } }], "Hi")]))).toEqual(["assistant"]);
  });

  it("keys a step by name, arguments and the start of its result", () => {
    const [s] = buildBubbles([a(call("read_file", { path: "a" })), t("r".repeat(300))]);
    expect(s.kind === "step" && stepKey(s.step)).toBe(`read_file|{"path":"a"}|${"r".repeat(200)}`);
  });

  it.each<[string, ChatMessage[], string]>([
    ["no items", [], "Thinking"],
    ["a pending call", [a(call("search_code"))], "Running search_code"],
    ["a finished step", [a(call("search_code")), t("3 hits")], "Reviewing result"],
    ["a thought", [a("<think>hm</think>")], "Thinking"],
    ["the user's message", [{ role: "user", content: "go" }], "Thinking"],
  ])("status line after %s", (_name, messages, text) => {
    expect(statusText(buildBubbles(messages))).toBe(text);
  });

  it.each([
    ["", ""],
    ["a\n\n  b", "a b"],
    ["x".repeat(60), "x".repeat(60)],
    ["y".repeat(61), "y".repeat(60) + "…"],
  ])("thought preview of %j", (text, preview) => {
    expect(thoughtPreview(text)).toBe(preview);
  });
});
