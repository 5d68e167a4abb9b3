// What closes a menu at the pointer: a press outside it, the window losing the focus or being
// resized, and Escape (which goes no further).
import { useEffect, type RefObject } from 'react';
import { useEscapeLayer } from './escapeStack';

export function useMenuDismiss(ref: RefObject<HTMLElement | null>, onClose: () => void): void {
  useEscapeLayer(onClose);
  useEffect(() => {
    const outside = (e: Event) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    window.addEventListener('pointerdown', outside, true);
    window.addEventListener('blur', onClose);
    window.addEventListener('resize', onClose);
    return () => {
      window.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('blur', onClose);
      window.removeEventListener('resize', onClose);
    };
  }, [ref, onClose]);
}
