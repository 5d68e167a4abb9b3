// The toasts: short notes at the bottom right that leave by themselves. They live in the main
// store; these are the names the views use.
import { dialogActions, TOAST_MS, useDialogs, type Toast } from '../../stores/dialogs';

export type { Toast };
export type ToastTone = Toast['tone'];
export const TOAST_LIFETIME_MS = TOAST_MS;

/** Shows a toast (the text is already translated) and answers its id. */
export function toast(text: string, tone: ToastTone = 'ok'): number {
  return dialogActions.toast(text, tone);
}

export function useToasts(): Toast[] {
  return useDialogs((s) => s.toasts);
}
