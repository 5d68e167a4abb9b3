// The small family icons of the host list's avatars, drawn in the current text colour.
import type { ReactNode } from 'react';
import type { OsFamily } from '../../hosts/osKeys';

const PATHS: Record<OsFamily, ReactNode> = {
  linux: (
    <>
      <path d="M8 1.6c-1.6 0-2.7 1.3-2.7 3.1 0 1-.3 1.7-.9 2.6-.8 1.2-1.5 2.5-1.5 3.9 0 .6.2 1.1.5 1.5l-.9 1.4h3.1l.5-.7c.6.2 1.2.3 1.9.3s1.3-.1 1.9-.3l.5.7h3.1l-.9-1.4c.3-.4.5-.9.5-1.5 0-1.4-.7-2.7-1.5-3.9-.6-.9-.9-1.6-.9-2.6 0-1.8-1.1-3.1-2.7-3.1z" />
      <path d="M6.9 4.6h.01M9.1 4.6h.01M7.2 6.2l.8.5.8-.5" />
    </>
  ),
  apple: (
    <>
      <path d="M8 4.6c.9-.6 2-.9 3-.5 1 .4 1.6 1.2 1.9 1.9-1.1.6-1.7 1.6-1.6 2.8.1 1.2.8 2 1.7 2.4-.4 1.1-1 2-1.6 2.6-.6.6-1.3.6-2 .3-.6-.3-1.2-.3-1.8 0-.7.3-1.4.3-2-.3C4.4 12.6 3 10.4 3 8c0-1.9 1.1-3.4 2.6-3.8 1-.3 1.7 0 2.4.4z" />
      <path d="M8.2 3.8c0-1 .7-2 1.8-2.2" />
    </>
  ),
  windows: (
    <>
      <rect x="2" y="2.5" width="5.2" height="5.2" />
      <rect x="8.8" y="2.5" width="5.2" height="5.2" />
      <rect x="2" y="9.3" width="5.2" height="5.2" />
      <rect x="8.8" y="9.3" width="5.2" height="5.2" />
    </>
  ),
  bsd: (
    <>
      <circle cx="8" cy="9" r="4.6" />
      <path d="M4.6 5.8L3.2 2.4l3 1.8M11.4 5.8l1.4-3.4-3 1.8M6.4 8.6h.01M9.6 8.6h.01M6.6 11c.9.6 1.9.6 2.8 0" />
    </>
  ),
  network: (
    <>
      <rect x="2" y="8.5" width="12" height="5" rx="1.2" />
      <path d="M4.5 11h.01M7 11h.01M5 8.5L3.5 3M11 8.5l1.5-5.5M10 11h2" />
    </>
  ),
};

export function OsIcon({ family, size = 18 }: { family: OsFamily; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {PATHS[family]}
    </svg>
  );
}
