import { clsx } from "clsx";

export const BRAND_MARK_SRC = "/brand/tolm-mark-transparent.svg";

// Classes are joined, not merged (the sign-in screen shows the mark and loads no class merger): a
// caller's className adds to the mark's own and does not override them.
export function BrandMark({ size, className }: { size: number; className?: string }) {
  return (
    <img
      src={BRAND_MARK_SRC}
      width={size}
      height={size}
      alt=""
      aria-hidden="true"
      draggable={false}
      className={clsx("shrink-0 select-none object-contain", className)}
      style={{ width: size, height: size }}
    />
  );
}
