import { createElement } from "react";
import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { TitleBar } from "../titlebar/TitleBar";
import { DRAG_REGION_ATTR } from "./dragRegion";

describe("drag regions", () => {
  it("mark the title bar's own surfaces for presses on themselves, and none of its buttons", () => {
    const { container } = render(
      createElement(TitleBar, {
        view: "chat",
        onView: () => {},
        profile: { display_name: "", email: "", auth_endpoint: "", signed_in: false },
      }),
    );
    const marked = [...container.querySelectorAll(`[${DRAG_REGION_ATTR}]`)];
    expect(marked.map((el) => [el.id || el.className, el.getAttribute(DRAG_REGION_ATTR)])).toEqual([
      ["titlebar", ""],
      ["titlebar-brand", ""],
      ["titlebar-spacer", ""],
    ]);
    expect(container.querySelectorAll(`button[${DRAG_REGION_ATTR}]`)).toHaveLength(0);
  });
});
