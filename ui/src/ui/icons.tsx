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

export const CodeIcon = (p: IconProps) => (
  <Line {...p}><path d="m8 7-5 5 5 5M16 7l5 5-5 5" /></Line>
);
export const ImageIcon = (p: IconProps) => (
  <Line {...p}><rect x="3" y="4" width="18" height="16" rx="2" /><circle cx="9" cy="9.5" r="1.8" /><path d="m3 17 5-5 4 4 3-3 6 6" /></Line>
);
export const SparklesIcon = (p: IconProps) => (
  <Line {...p}><path d="M10 3.5 11.6 8.4 16.5 10 11.6 11.6 10 16.5 8.4 11.6 3.5 10 8.4 8.4Z" /><path d="M18 14.5l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8Z" /></Line>
);
export const BrainIcon = (p: IconProps) => (
  <Line {...p}><path d="M9 4.5a3 3 0 0 0-3 3 3 3 0 0 0-2 5 3 3 0 0 0 2 5 3 3 0 0 0 6 1V6.5a2 2 0 0 0-3-2Z" /><path d="M15 4.5a3 3 0 0 1 3 3 3 3 0 0 1 2 5 3 3 0 0 1-2 5 3 3 0 0 1-6 1" /></Line>
);
export const TerminalIcon = (p: IconProps) => (
  <Line {...p}><rect x="3" y="4" width="18" height="16" rx="2" /><path d="m7 9 3 3-3 3M12.5 15H17" /></Line>
);
export const PlugIcon = (p: IconProps) => (
  <Line {...p}><path d="M9 3v5M15 3v5M6.5 8h11v3a5.5 5.5 0 0 1-11 0ZM12 16.5V21" /></Line>
);
export const SearchIcon = (p: IconProps) => (
  <Line {...p}><circle cx="11" cy="11" r="6.5" /><path d="m20 20-4.3-4.3" /></Line>
);
export const BoltIcon = (p: IconProps) => (
  <Line {...p}><path d="M13 2.5 4.5 13.5H12l-1 8 8.5-11H12Z" /></Line>
);
export const SunIcon = (p: IconProps) => (
  <Line {...p}><circle cx="12" cy="12" r="4" /><path d="M12 2.5v2M12 19.5v2M2.5 12h2M19.5 12h2M5.3 5.3l1.4 1.4M17.3 17.3l1.4 1.4M5.3 18.7l1.4-1.4M17.3 6.7l1.4-1.4" /></Line>
);
export const MoonIcon = (p: IconProps) => (
  <Line {...p}><path d="M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5Z" /></Line>
);
export const ChatIcon = (p: IconProps) => (
  <Line {...p}><path d="M4 5.5h16v10H9l-5 4Z" /></Line>
);
export const ShopIcon = (p: IconProps) => (
  <Line {...p}><path d="M4 9.5 5.5 4h13L20 9.5M4 9.5h16M4 9.5a2.7 2.7 0 0 0 5.3 0 2.7 2.7 0 0 0 5.4 0 2.7 2.7 0 0 0 5.3 0M5.5 12v8h13v-8M10 20v-4.5h4V20" /></Line>
);
export const GearIcon = (p: IconProps) => (
  <Line {...p}><circle cx="12" cy="12" r="3" /><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-2.9 1.2v.2a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-2.9-1.2l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0-1.2-2.9H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.2-2.9l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 2.9-1.2V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 2.9 1.2l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0 1.2 2.9h.2a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1Z" /></Line>
);
export const ChevronDownIcon = (p: IconProps) => (
  <Line {...p}><path d="m6 9 6 6 6-6" /></Line>
);
export const CloseIcon = (p: IconProps) => (
  <Line {...p}><path d="M6 6l12 12M18 6 6 18" /></Line>
);
export const ExitIcon = (p: IconProps) => (
  <Line {...p}><path d="M14 4h4a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2h-4M9 8l-4 4 4 4M5 12h10" /></Line>
);
export const PlusIcon = (p: IconProps) => (
  <Line {...p}><path d="M12 5v14M5 12h14" /></Line>
);
export const DotsIcon = (p: IconProps) => (
  <Line {...p}><circle cx="5.5" cy="12" r="1" /><circle cx="12" cy="12" r="1" /><circle cx="18.5" cy="12" r="1" /></Line>
);
export const TrashIcon = (p: IconProps) => (
  <Line {...p}><path d="M4 7h16M9.5 7V4.5h5V7M6.5 7l1 13h9l1-13M10 11v5.5M14 11v5.5" /></Line>
);
export const FolderIcon = (p: IconProps) => (
  <Line {...p}><path d="M3.5 6.5a2 2 0 0 1 2-2H10l2 2.5h6.5a2 2 0 0 1 2 2v8.5a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2Z" /></Line>
);
export const CheckIcon = (p: IconProps) => (
  <Line {...p}><path d="m5 12.5 4.5 4.5L19 7.5" /></Line>
);
export const SidebarRightIcon = (p: IconProps) => (
  <Line {...p}><rect x="3" y="4" width="18" height="16" rx="2" /><path d="M14.5 4v16" /></Line>
);
export const SendIcon = (p: IconProps) => (
  <Line {...p}><path d="M21 3 10 14M21 3l-7 18-4-7-7-4Z" /></Line>
);
export const BulbIcon = (p: IconProps) => (
  <Line {...p}><path d="M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2V16h5v-.1c0-.8.4-1.5 1-2A6 6 0 0 0 12 3Z" /></Line>
);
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
export const MinimizeIcon = (p: IconProps) => (
  <Line {...p}><path d="M6 12h12" /></Line>
);
export const MaximizeIcon = (p: IconProps) => (
  <Line {...p}><rect x="6" y="6" width="12" height="12" rx="1.5" /></Line>
);
export const AlertIcon = (p: IconProps) => (
  <Line {...p}><circle cx="12" cy="12" r="9" /><path d="M12 7.5v5.5M12 16.5v.01" /></Line>
);
