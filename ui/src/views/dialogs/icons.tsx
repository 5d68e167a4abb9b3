// Small line icons drawn in the current text colour.
import type { ReactNode } from 'react';

function Svg({ children, size = 14 }: { children: ReactNode; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}

export const RefreshIcon = () => <Svg><path d="M13 8a5 5 0 11-1.5-3.5M13 2.5v3h-3" /></Svg>;
export const CrossIcon = () => <Svg><path d="M4 4l8 8M12 4l-8 8" /></Svg>;
export const TerminalIcon = () => <Svg><rect x="1.5" y="2.5" width="13" height="11" rx="2" /><path d="M4.5 6l2 2-2 2M8.5 10.5h3" /></Svg>;
export const LayersIcon = () => <Svg><path d="M8 2l6 3-6 3-6-3 6-3zM2 8l6 3 6-3M2 11l6 3 6-3" /></Svg>;
export const PlusIcon = () => <Svg><path d="M8 3v10M3 8h10" /></Svg>;
export const FanOutIcon = () => <Svg><path d="M2 8h4M6 8l3-4h5M6 8l3 4h5M9 8h5" /></Svg>;
export const FolderIcon = () => <Svg><path d="M1.5 4.5a1 1 0 011-1h3.5l1.5 1.5h6a1 1 0 011 1v6.5a1 1 0 01-1 1h-11a1 1 0 01-1-1z" /></Svg>;
export const ScrollIcon = () => <Svg><path d="M4 2.5h8v11H4zM6 5.5h4M6 8h4M6 10.5h2.5" /></Svg>;
export const NoteIcon = () => <Svg><path d="M3 2.5h7l3 3v8H3zM10 2.5v3h3" /></Svg>;
export const BracesIcon = () => <Svg><path d="M6 2.5c-1.5 0-2 .5-2 2v1.5c0 1-.5 2-1.5 2 1 0 1.5 1 1.5 2v1.5c0 1.5.5 2 2 2M10 2.5c1.5 0 2 .5 2 2v1.5c0 1 .5 2 1.5 2-1 0-1.5 1-1.5 2v1.5c0 1.5-.5 2-2 2" /></Svg>;
export const ImportIcon = () => <Svg><path d="M8 2v8M5 7l3 3 3-3M2.5 11v2.5h11V11" /></Svg>;
export const PencilIcon = () => <Svg><path d="M10.5 2.5l3 3-8 8h-3v-3zM9 4l3 3" /></Svg>;
export const KeyIcon = () => <Svg><circle cx="5" cy="11" r="2.5" /><path d="M6.8 9.2L13 3M11 5l1.5 1.5M9.5 6.5L11 8" /></Svg>;
export const CheckIcon = () => <Svg><path d="M3 8.5l3 3 7-7" /></Svg>;
export const CopyIcon = () => <Svg><rect x="5.5" y="5.5" width="8" height="8" rx="1.5" /><path d="M10.5 5.5V3.5a1 1 0 00-1-1h-6a1 1 0 00-1 1v6a1 1 0 001 1h2" /></Svg>;
export const UploadIcon = () => <Svg><path d="M8 10.5V2.5M5 5.5l3-3 3 3M2.5 11v2.5h11V11" /></Svg>;
export const TeamIcon = () => <Svg><circle cx="6" cy="5.5" r="2" /><circle cx="11" cy="6" r="1.5" /><path d="M2.5 13c0-2 1.5-3.5 3.5-3.5S9.5 11 9.5 13M10 9.7c1.8 0 3.5 1.2 3.5 3.3" /></Svg>;
export const CloudIcon = () => <Svg><path d="M4.5 12.5a3 3 0 01-.4-6 4 4 0 017.6-1A3.3 3.3 0 0111.5 12.5z" /></Svg>;
export const NetworkIcon = () => <Svg><circle cx="8" cy="3.5" r="1.5" /><circle cx="3.5" cy="12.5" r="1.5" /><circle cx="12.5" cy="12.5" r="1.5" /><path d="M8 5v3M8 8l-3.5 3.2M8 8l3.5 3.2" /></Svg>;
export const LockIcon = () => <Svg><rect x="3" y="7" width="10" height="7" rx="1.5" /><path d="M5.5 7V5a2.5 2.5 0 015 0v2" /></Svg>;
export const FileIcon = () => <Svg><path d="M4 1.5h5.5l3 3v10H4zM9.5 1.5v3h3" /></Svg>;
export const TableIcon = () => <Svg><rect x="2" y="2.5" width="12" height="11" rx="1.5" /><path d="M2 6.5h12M2 10h12M6.5 6.5v7" /></Svg>;
export const WarningIcon = () => <Svg><path d="M8 2l6.5 11.5h-13zM8 6.5v3.5M8 12v.01" /></Svg>;
export const TrashIcon = () => <Svg><path d="M2.5 4.5h11M6 4.5V2.5h4v2M4 4.5l.7 9h6.6l.7-9M6.8 7v4M9.2 7v4" /></Svg>;
export const InfoIcon = () => <Svg><circle cx="8" cy="8" r="6" /><path d="M8 7.5V11M8 5v.01" /></Svg>;
export const ContrastIcon = () => <Svg><circle cx="8" cy="8" r="6" /><path d="M8 2a6 6 0 010 12z" fill="currentColor" /></Svg>;
export const SwapIcon = () => <Svg><path d="M2.5 5.5h10M10 3l2.5 2.5L10 8M13.5 10.5h-10M6 8l-2.5 2.5L6 13" /></Svg>;
