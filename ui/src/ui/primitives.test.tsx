import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { mergeClasses } from "../lib/mergeClasses";
import { act } from "react";
import { BrandMark } from "./BrandMark";
import { Button } from "./Button";
import { Collapse } from "./Collapse";
import { Dialog } from "./Dialog";
import { Select } from "./Select";

describe("mergeClasses", () => {
  it.each<[unknown[], string]>([
    [["px-2", "px-4"], "px-4"],
    [["text-sm", false, null, "", ["font-medium", { underline: true, italic: false }]], "text-sm font-medium underline"],
    [["bg-red-500 hover:bg-red-600", "bg-white/5"], "hover:bg-red-600 bg-white/5"],
  ])("%j → %j", (values, merged) => {
    expect(mergeClasses(...(values as Parameters<typeof mergeClasses>))).toBe(merged);
  });

  it("lets a caller's class win over the primitive's own", () => {
    render(<Button size="sm" className="px-8">Go</Button>);
    expect(screen.getByRole("button", { name: "Go" }).className).toMatch(/\bpx-8\b/);
    expect(screen.getByRole("button", { name: "Go" }).className).not.toMatch(/\bpx-2\.5\b/);
  });
});

describe("brand mark", () => {
  it("gives each mark on the page its own gradient, so hiding one leaves the others drawn", () => {
    const { container } = render(
      <>
        <BrandMark size={20} />
        <BrandMark size={56} className="relative" />
      </>,
    );
    const marks = [...container.querySelectorAll("svg")];
    expect(marks).toHaveLength(2);
    const ids = marks.map((mark) => mark.querySelector("linearGradient")?.id);
    expect(new Set(ids).size).toBe(2);
    marks.forEach((mark, i) => {
      for (const path of mark.querySelectorAll("path")) expect(path.getAttribute("stroke")).toBe(`url(#${ids[i]})`);
    });
    expect(marks[1].getAttribute("class")).toContain("relative");
  });
});

describe("collapse", () => {
  it("shows open content at once, animates later openings, and keeps closed content until it has played", () => {
    vi.useFakeTimers();
    try {
      const view = (open: boolean) => <Collapse open={open} duration={0.2}><p>body</p></Collapse>;
      const { rerender } = render(view(true));
      const frame = () => screen.getByText("body").parentElement?.parentElement;
      expect(frame()?.className).toBe("tolm-collapse");

      rerender(view(false));
      expect(frame()?.className).toContain("tolm-collapse-out");
      act(() => void vi.advanceTimersByTime(199));
      expect(screen.getByText("body")).toBeInTheDocument();
      act(() => void vi.advanceTimersByTime(1));
      expect(screen.queryByText("body")).toBeNull();

      rerender(view(true));
      expect(frame()?.className).toContain("tolm-collapse-in");
      // Opened again while closing: the content stays.
      rerender(view(false));
      act(() => void vi.advanceTimersByTime(100));
      rerender(view(true));
      act(() => void vi.advanceTimersByTime(500));
      expect(screen.getByText("body")).toBeInTheDocument();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("button", () => {
  it("is disabled and shows a spinner while loading", () => {
    const onClick = vi.fn();
    render(<Button loading onClick={onClick}>Install</Button>);
    const b = screen.getByRole("button", { name: "Install" });
    expect(b).toBeDisabled();
    expect(b.querySelector("svg")).not.toBeNull();
  });
});

describe("dialog", () => {
  it("closes once per Escape press, also with the focus outside it", () => {
    const onClose = vi.fn();
    render(
      <>
        <input aria-label="outside" />
        <Dialog open onClose={onClose} title="Models">body</Dialog>
      </>,
    );
    screen.getByLabelText("outside").focus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("closes from its button and its overlay, not from inside the panel", () => {
    const onClose = vi.fn();
    render(<Dialog open onClose={onClose} title="Models">inside</Dialog>);
    fireEvent.mouseDown(screen.getByText("inside"));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe("select", () => {
  const items = [{ value: "a", label: "Alpha" }, { value: "b", label: "Beta" }];

  it("shows its placeholder, dimmed, when the value is not among the items", () => {
    render(<Select value="zzz" onChange={vi.fn()} items={items} label="Model" />);
    const trigger = screen.getByRole("button", { name: "Model" });
    expect(trigger).toHaveTextContent("Select…");
    expect(trigger.querySelector("span")).toHaveClass("text-zinc-500");
  });

  it("chooses an item and closes; Escape and presses outside close it too", async () => {
    const onChange = vi.fn();
    render(<Select value="a" onChange={onChange} items={items} label="Model" />);
    const trigger = screen.getByRole("button", { name: "Model" });
    fireEvent.click(trigger);
    expect(screen.getByRole("option", { name: "Alpha" })).toHaveAttribute("aria-selected", "true");
    fireEvent.click(screen.getByRole("option", { name: "Beta" }));
    expect(onChange).toHaveBeenCalledWith("b");
    await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());
    fireEvent.click(trigger);
    fireEvent.keyDown(document, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());
    fireEvent.click(trigger);
    fireEvent.mouseDown(document.body);
    await waitFor(() => expect(screen.queryByRole("listbox")).toBeNull());
  });

  it("says so when there is nothing to choose", () => {
    render(<Select value="" onChange={vi.fn()} items={[]} label="Model" />);
    fireEvent.click(screen.getByRole("button", { name: "Model" }));
    expect(screen.getByText("No options")).toBeInTheDocument();
  });
});
