// One token per mounted layer that Escape can close (dialogs, the palette), in mount order.
// Only the last one answers, so Escape peels layers one at a time.
import { useEffect, useLayoutEffect, useRef, type MouseEvent } from 'react';

const stack: symbol[] = [];

export function isTopEscapeLayer(token: symbol): boolean {
  return stack.length > 0 && stack[stack.length - 1] === token;
}

export function useEscapeLayer(onEscape: () => void): void {
  // Escape calls the handler current at that moment, not the one from mount time.
  const latest = useRef(onEscape);
  useLayoutEffect(() => {
    latest.current = onEscape;
  });
  useEffect(() => {
    const token = Symbol('escape-layer');
    stack.push(token);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.isComposing || !isTopEscapeLayer(token)) return;
      // Other layers listen on the same target; the lower one must not see this press even if
      // the upper one unmounted synchronously.
      e.stopImmediatePropagation();
      e.preventDefault();
      latest.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      const at = stack.indexOf(token);
      if (at >= 0) stack.splice(at, 1);
    };
  }, []);
}

/** Backdrop handlers: closes only for a press that both starts and ends on the backdrop itself,
 * so selecting text inside the panel and releasing outside does not close it. */
export function useBackdropPress(onPress: () => void) {
  const startedOnBackdrop = useRef(false);
  return {
    onMouseDown: (e: MouseEvent) => {
      startedOnBackdrop.current = e.target === e.currentTarget;
    },
    onMouseUp: (e: MouseEvent) => {
      const close = startedOnBackdrop.current && e.target === e.currentTarget;
      startedOnBackdrop.current = false;
      if (close) onPress();
    },
  };
}
