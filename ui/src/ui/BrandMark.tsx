import { clsx } from "clsx";
import { useId } from "react";

// The mark is drawn inline, the drawing of public/brand/tolm-mark-transparent.svg: as an <img>, the
// engine would fetch that file and parse it as a document with a page of its own.
// Classes are joined, not merged (the sign-in screen shows the mark and loads no class merger): a
// caller's className adds to the mark's own and does not override them.
export function BrandMark({ size, className }: { size: number; className?: string }) {
  // Each mark on the page needs its own gradient id: ids are page-wide.
  const gradient = `brand-${useId()}`;
  const stroke = `url(#${gradient})`;
  return (
    <svg
      viewBox="0 0 64 64"
      width={size}
      height={size}
      aria-hidden="true"
      className={clsx("shrink-0 select-none", className)}
      style={{ width: size, height: size }}
    >
      <defs>
        <linearGradient id={gradient} x1="8" y1="6" x2="56" y2="58" gradientUnits="userSpaceOnUse">
          <stop offset="0" stopColor="#c4b5fd" />
          <stop offset="0.55" stopColor="#a78bfa" />
          <stop offset="1" stopColor="#7c3aed" />
        </linearGradient>
      </defs>
      <path
        d="M32 4 56.2 18v28L32 60 7.8 46V18Z"
        fill="none"
        stroke={stroke}
        strokeWidth="4"
        strokeLinejoin="round"
      />
      <path d="M20 23h24M32 23v22" fill="none" stroke={stroke} strokeWidth="5" strokeLinecap="round" />
      <circle cx="32" cy="50" r="2.6" fill="#ede9fe" />
    </svg>
  );
}
