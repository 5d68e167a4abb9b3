import type { ReactNode } from 'react';
import { useToasts, type Toast } from './toast';
import './dialogs.css';

export interface ToastStackProps {
  /** Shown above the toasts (the update notice). */
  leading?: ReactNode;
  /** The toasts to show; the page's own toast list when not given. */
  toasts?: readonly Toast[];
}

/** The column of toasts at the bottom right; the newest is at the bottom. */
export function ToastStack({ leading, toasts }: ToastStackProps) {
  const own = useToasts();
  const list = toasts ?? own;
  return (
    <div className="z-toasts" aria-live="polite">
      {leading}
      {list.map((t) => (
        <div key={t.id} className={t.tone === 'error' ? 'z-toast z-toast-error' : 'z-toast'} role={t.tone === 'error' ? 'alert' : 'status'}>
          {t.text}
        </div>
      ))}
    </div>
  );
}
