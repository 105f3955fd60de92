import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { WelcomeScreen } from "./WelcomeScreen";

const noop = () => {};

describe("welcome screen", () => {
  it("promises no review or approval that the permission rules do not give", () => {
    const { container } = render(<WelcomeScreen activeModel="m" onAction={noop} onPrompt={noop} />);
    const shell = screen.getByText("Shell").parentElement!;
    expect(shell).toHaveTextContent("Run commands as your permission rules allow.");
    expect(container.textContent).not.toMatch(/approv|review/i);
  });
});
