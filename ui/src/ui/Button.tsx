import { forwardRef, type ButtonHTMLAttributes } from "react";
import { mergeClasses } from "../lib/mergeClasses";

export type ButtonVariant = "primary" | "secondary" | "ghost" | "destructive";
export type ButtonSize = "sm" | "md" | "lg";

// Without a reset, buttons keep the web view's own face and padding unless these replace them.
const BASE = [
  "inline-flex items-center justify-center rounded-md border appearance-none bg-transparent",
  "opacity-90 transition-all duration-200 hover:opacity-100",
  "focus:outline-none focus:ring-2 focus:ring-purple-400/40 focus:ring-offset-1 focus:ring-offset-zinc-900",
  "disabled:opacity-40 disabled:cursor-not-allowed",
];

export const BUTTON_VARIANTS: Record<ButtonVariant, string> = {
  primary:
    "bg-gradient-to-br from-purple-400/30 to-purple-700/20 border-t-purple-300/30 border-b-black/45 border-x-transparent text-ink",
  secondary:
    "bg-gradient-to-br from-ink/10 to-ink/[0.03] border-t-ink/10 border-b-black/40 border-x-transparent text-ink",
  ghost: "bg-transparent hover:bg-ink/5 border-transparent text-zinc-200",
  destructive:
    "bg-gradient-to-br from-red-500/15 to-red-500/5 border-t-red-400/15 border-b-red-800/10 border-x-red-600/10 text-red-300",
};

const SIZES: Record<ButtonSize, string> = {
  sm: "px-2.5 py-1 text-xs gap-1.5",
  md: "px-3.5 py-1.5 text-sm gap-2",
  lg: "px-5 py-2.5 text-base gap-2",
};

export function Spinner({ className }: { className?: string }) {
  return (
    <svg
      className={mergeClasses("h-[0.875rem] w-[0.875rem] animate-spin", className)}
      viewBox="0 0 24 24"
      fill="none"
      aria-hidden="true"
    >
      <circle cx="12" cy="12" r="10" stroke="currentColor" strokeWidth="3" opacity="0.25" />
      <path d="M22 12a10 10 0 0 0-10-10" stroke="currentColor" strokeWidth="3" strokeLinecap="round" />
    </svg>
  );
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  loading?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = "primary", size = "md", loading = false, disabled, className, children, type = "button", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      disabled={disabled || loading}
      className={mergeClasses(BASE, "font-medium", SIZES[size], BUTTON_VARIANTS[variant], className)}
      {...rest}
    >
      {loading && <Spinner />}
      {children}
    </button>
  );
});

export type IconButtonVariant = "default" | "ghost" | "destructive";

const ICON_SIZES: Record<ButtonSize, string> = {
  sm: "w-6 h-6 text-[11px]",
  md: "w-8 h-8 text-xs",
  lg: "w-10 h-10 text-sm",
};

const ICON_VARIANTS: Record<IconButtonVariant, string> = {
  default: mergeClasses(BUTTON_VARIANTS.secondary, "text-zinc-100"),
  ghost: "bg-transparent border-transparent text-zinc-300 hover:bg-ink/5",
  destructive: BUTTON_VARIANTS.destructive,
};

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: IconButtonVariant;
  size?: ButtonSize;
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { variant = "default", size = "md", className, children, type = "button", ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type}
      className={mergeClasses(BASE, "p-0 opacity-85", ICON_SIZES[size], ICON_VARIANTS[variant], className)}
      {...rest}
    >
      {children}
    </button>
  );
});
