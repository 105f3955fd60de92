import { describe, expect, it } from "vitest";
import { checkAddress } from "./address";

describe("address check", () => {
  it.each([
    ["http://127.0.0.1:8188", "http://127.0.0.1:8188"],
    ["  https://comfy.example.org/base/  ", "https://comfy.example.org/base/"],
    ["HTTP://LOCALHOST:11434", "HTTP://LOCALHOST:11434"],
    ["http://[::1]:8188", "http://[::1]:8188"],
    ["http://host.lan", "http://host.lan"],
  ])("accepts %j as %j", (text, address) => {
    expect(checkAddress(text)).toEqual({ ok: true, address });
  });

  it.each([
    ["", "Enter an address"],
    ["   ", "Enter an address"],
    ["http://127.0.0.1:8188http://127.0.0.1:9999", "more than one address"],
    ["http://127.0.0.1:8188 http://127.0.0.1:9999", "cannot contain spaces"],
    ["http://a:1/https://b", "more than one address"],
    ["127.0.0.1:8188", "must begin with http:// or https://"],
    ["ftp://127.0.0.1", "must begin with http:// or https://"],
    ["file:///etc/passwd", "must begin with http:// or https://"],
    ["http://", "not a well-formed address"],
    ["http://127.0.0.1:99999", "not a well-formed address"],
    ["http://127.0.0.1:81a8", "not a well-formed address"],
    ["http://user:secret@127.0.0.1:8188", "user name or password"],
    ["http://127.0.0.1:8188/?x=1", "query (?) or a fragment (#)"],
    ["http://127.0.0.1:8188/#top", "query (?) or a fragment (#)"],
  ])("refuses %j, saying %j", (text, words) => {
    const check = checkAddress(text);
    expect(check.ok).toBe(false);
    if (!check.ok) expect(check.problem).toContain(words);
  });
});
