import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { UserProfile } from "../api/types";
import { applyTheme } from "../theme/theme";
import { TitleBar } from "./TitleBar";
import { UserMenu } from "./UserMenu";
import { userDisplayName, userInitial } from "./userName";

const profile = (display_name: string, email: string): UserProfile => ({
  display_name, email, auth_endpoint: "", signed_in: false,
});

describe("user name and initial", () => {
  it.each([
    ["Ann Lee", "ann@x.org", "Ann Lee", "A"],
    ["", "bob@x.org", "bob", "B"],
    ["", "@x.org", "guest", "@"],
    ["", "", "guest", ""],
    ["émile", "", "émile", "É"],
  ])("display %j, e-mail %j", (display, email, name, initial) => {
    expect(userDisplayName(profile(display, email))).toBe(name);
    expect(userInitial(profile(display, email))).toBe(initial);
  });
});

describe("title bar", () => {
  it("marks the shown view and switches views", () => {
    const onView = vi.fn();
    render(<TitleBar view="marketplace" onView={onView} profile={profile("", "")} />);
    expect(screen.getByRole("button", { name: "Marketplace" })).toHaveAttribute("aria-current", "page");
    expect(screen.getByRole("button", { name: "Chat" })).not.toHaveAttribute("aria-current");
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(onView).toHaveBeenCalledWith("settings");
  });
});

describe("window buttons", () => {
  const actions = () => ({ minimize: vi.fn(), toggleMaximize: vi.fn(), close: vi.fn() });

  it("ends the title bar with Minimize, Maximize and Close, each calling its window action", () => {
    const a = actions();
    render(<TitleBar view="chat" onView={vi.fn()} profile={profile("", "")} windowButtons windowActions={a} />);
    const group = screen.getByRole("group", { name: "Window" });
    expect(document.querySelector("#titlebar")!.lastElementChild).toBe(group);
    expect(Array.from(group.querySelectorAll("button"), (b) => b.getAttribute("aria-label"))).toEqual([
      "Minimize", "Maximize", "Close",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Minimize" }));
    fireEvent.click(screen.getByRole("button", { name: "Maximize" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect([a.minimize, a.toggleMaximize, a.close].map((f) => f.mock.calls.length)).toEqual([1, 1, 1]);
  });

  it("leaves them and keeps room at the left where the platform draws its own", () => {
    render(<TitleBar view="chat" onView={vi.fn()} profile={profile("", "")} windowButtons={false} />);
    expect(screen.queryByRole("group", { name: "Window" })).toBeNull();
    expect(document.querySelector("#titlebar")).toHaveClass("native-buttons");
  });

  it("draws them by default on this platform", () => {
    render(<TitleBar view="chat" onView={vi.fn()} profile={profile("", "")} />);
    expect(screen.getByRole("button", { name: "Close" })).toBeInTheDocument();
    expect(document.querySelector("#titlebar")).not.toHaveClass("native-buttons");
  });
});

describe("user menu", () => {
  function open(p: UserProfile, facade = { signOut: vi.fn().mockResolvedValue(p), setConfigField: vi.fn().mockResolvedValue({}) }) {
    const reload = vi.fn();
    render(<UserMenu profile={p} facade={facade} reload={reload} />);
    fireEvent.click(screen.getByRole("button", { name: "User menu" }));
    return { facade, reload };
  }

  it("shows a local profile without e-mail as guest", () => {
    open(profile("", ""));
    expect(screen.getByRole("menu")).toHaveTextContent("guest");
    expect(screen.getByRole("menu")).toHaveTextContent("local profile");
  });

  it("switches the theme, stays open and follows the root element", async () => {
    const { facade } = open(profile("Ann", "ann@x.org"));
    fireEvent.click(screen.getByRole("menuitem", { name: "Switch to light" }));
    expect(facade.setConfigField).toHaveBeenCalledWith("theme", "light");
    expect(await screen.findByRole("menuitem", { name: "Switch to dark" })).toBeInTheDocument();
    applyTheme("dark"); // changed elsewhere
    expect(await screen.findByRole("menuitem", { name: "Switch to light" })).toBeInTheDocument();
  });

  it("reloads the page after signing out, also when signing out fails", async () => {
    const facade = { signOut: vi.fn().mockRejectedValue("token delete: locked"), setConfigField: vi.fn() };
    const { reload } = open(profile("Ann", "ann@x.org"), facade);
    fireEvent.click(screen.getByRole("menuitem", { name: "Sign out" }));
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(facade.signOut).toHaveBeenCalledTimes(1);
  });

  it("closes on Escape and on a press outside", async () => {
    open(profile("Ann", "ann@x.org"));
    fireEvent.keyDown(document, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    fireEvent.click(screen.getByRole("button", { name: "User menu" }));
    expect(screen.getByRole("menu")).toBeInTheDocument();
    fireEvent.mouseDown(document.body);
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
  });
});
