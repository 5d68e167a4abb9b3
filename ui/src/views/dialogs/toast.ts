// The toasts: short notes at the bottom right that leave by themselves. They live in the main
// store; these are the names the views use.
import { mainActions, TOAST_MS, useMain, type Toast } from '../../stores/main';

export type { Toast };
export type ToastTone = Toast['tone'];
export const TOAST_LIFETIME_MS = TOAST_MS;

/** Shows a toast (the text is already translated) and answers its id. */
export function toast(text: string, tone: ToastTone = 'ok'): number {
  return mainActions.toast(text, tone);
}

export function useToasts(): Toast[] {
  return useMain((s) => s.toasts);
}
