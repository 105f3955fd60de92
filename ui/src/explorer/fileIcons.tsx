import type { SVGProps } from "react";

type IconProps = SVGProps<SVGSVGElement>;

function Line({ children, ...props }: IconProps) {
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.6}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...props}
    >
      {children}
    </svg>
  );
}

export const CaretIcon = (p: IconProps) => (
  <Line {...p}><path d="m9 6 6 6-6 6" /></Line>
);
export const ClosedFolderIcon = (p: IconProps) => (
  <Line {...p}><path d="M3.5 6.5a2 2 0 0 1 2-2H10l2 2.5h6.5a2 2 0 0 1 2 2v8.5a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2Z" /></Line>
);
export const OpenFolderIcon = (p: IconProps) => (
  <Line {...p}><path d="M3.5 17.5v-11a2 2 0 0 1 2-2H10l2 2.5h5.5a2 2 0 0 1 2 2V10M3.5 17.5 6 11.5a1.5 1.5 0 0 1 1.4-1h12.6a1 1 0 0 1 .9 1.4l-2.4 5.8a1.5 1.5 0 0 1-1.4.8H5a1.5 1.5 0 0 1-1.5-1Z" /></Line>
);
export const PageIcon = (p: IconProps) => (
  <Line {...p}><path d="M14 3.5H7a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8.5ZM14 3.5v5h5" /></Line>
);
