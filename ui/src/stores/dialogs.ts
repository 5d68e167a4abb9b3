// Which dialogs are open, the queued prompts and the toasts. In memory only; views select
// fields, jobs read and change it directly.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import type { AppError } from '../api/errors';
import type { AuthPromptRequest, HostRow } from '../api/records';

export interface Toast {
  id: number;
  text: string;
  tone: 'ok' | 'error';
}

/** What a `confirm` prompt shows; texts are passed already translated. */
export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel?: string;
  danger?: boolean;
  focusCancel?: boolean;
  /** Only the confirm button. */
  alert?: boolean;
  code?: string;
  note?: string;
  /** A local-storage key whose value "1" skips the question from then on. */
  dontAskKey?: string;
}

/** Trust an unknown server key; `hostName` is the title's name (host:port for a jump host). */
export interface HostKeyOptions {
  err: AppError;
  hostName: string;
}

export interface HostKeyChangedOptions {
  err: AppError;
  host: HostRow;
}

export interface SecretOptions {
  mode: 'password' | 'passphrase';
  host: HostRow;
  /** Shown above the field, already translated. */
  error?: string;
}

export interface SecretAnswer {
  secret: string;
  remember: boolean;
}

export interface KbdOptions {
  host: HostRow;
  request: AuthPromptRequest;
}

/** A one-line text question; answers the text, or null when closed. */
export interface InputOptions {
  title: string;
  label: string;
  initial?: string;
  confirmLabel: string;
  /** A hidden input that the browser never fills or keeps. */
  secret?: boolean;
  /** Shown under the field, already translated. */
  note?: string;
  /** Shown above the field, already translated. */
  error?: string;
}

/** A pick among options; answers the chosen value, or null when closed. */
export interface ChooseOptions {
  title: string;
  message?: string;
  options: { value: string; label: string; hint?: string }[];
}

/** Several named text fields with a live preview; answers the values by name, or null. */
export interface FieldsOptions {
  title: string;
  message?: string;
  fields: { name: string; initial: string; placeholder: string }[];
  confirmLabel: string;
  preview?: (values: Record<string, string>) => string;
}

/** Each prompt type: its options and its answer. */
export interface PromptTypes {
  confirm: [ConfirmOptions, boolean];
  hostkey: [HostKeyOptions, boolean];
  hostkey_changed: [HostKeyChangedOptions, void];
  secret: [SecretOptions, SecretAnswer | null];
  kbd: [KbdOptions, string[] | null];
  input: [InputOptions, string | null];
  choose: [ChooseOptions, string | null];
  fields: [FieldsOptions, Record<string, string> | null];
}

export type PromptType = keyof PromptTypes;
export type PromptAnswer<K extends PromptType> = PromptTypes[K][1];
export type PromptOf<K extends PromptType> = PromptTypes[K][0] & { type: K; resolve: (answer: PromptAnswer<K>) => void };
export type ConfirmPrompt = PromptOf<'confirm'>;

/** One queued prompt; the other prompt types arrive with the flows that ask them. */
export type PromptRecord = { [K in PromptType]: PromptOf<K> }[PromptType];

/** The vault dialog on screen; `key` and `fresh` only with "recovery-key". */
export type VaultDialog =
  | { kind: 'create' | 'unlock' | 'recover' | 'change' }
  | { kind: 'recovery-key'; key: string; fresh: boolean };

export type VaultDialogKind = VaultDialog['kind'];

export interface DialogState {
  paletteOpen: boolean;
  logs: { open: boolean; hostId?: string | null };
  tunnelsFor: string | null;
  snippetPicker: boolean;
  snippetsDialog: { open: boolean; draft?: unknown; tab?: string };
  notesDialog: { open: boolean; id?: string; team?: string };
  importOpen: boolean;
  multiExec: { open: boolean; hostIds: string[]; command: string };
  hostDialog: { open: boolean; host: HostRow | null; groupId: string | null; teamId?: string | null };
  agentsOpen: boolean;
  /** The keys and trusted-servers dialog. */
  keysOpen: boolean;
  /** The vault dialog slot: null when none is open. */
  vault: VaultDialog | null;
  toasts: Toast[];
  /** Oldest first; the first one is on screen. */
  prompts: PromptRecord[];
}

export const TOAST_MS = 3500;

export function initialDialogState(): DialogState {
  return {
    paletteOpen: false,
    logs: { open: false },
    tunnelsFor: null,
    snippetPicker: false,
    snippetsDialog: { open: false },
    notesDialog: { open: false },
    importOpen: false,
    multiExec: { open: false, hostIds: [], command: '' },
    hostDialog: { open: false, host: null, groupId: null },
    agentsOpen: false,
    keysOpen: false,
    vault: null,
    toasts: [],
    prompts: [],
  };
}

export const dialogStore = createStore<DialogState>()(() => initialDialogState());

export function useDialogs<T>(selector: (s: DialogState) => T): T {
  return useStore(dialogStore, selector);
}

const set = (patch: Partial<DialogState>) => dialogStore.setState(patch);

let toastCounter = 0;

// A storage that cannot be read counts as "not ticked".
function skipConfirmed(key: string): boolean {
  try {
    return globalThis.localStorage?.getItem(key) === '1';
  } catch {
    return false;
  }
}

export const dialogActions = {
  /** Queues a prompt and answers the user's decision once it is shown and answered. */
  ask<K extends PromptType>(type: K, options: PromptTypes[K][0]): Promise<PromptAnswer<K>> {
    if (type === 'confirm') {
      const key = (options as ConfirmOptions).dontAskKey;
      if (key && skipConfirmed(key)) return Promise.resolve(true as PromptAnswer<K>);
    }
    return new Promise<PromptAnswer<K>>((resolve) => {
      const record = { ...options, type, resolve } as PromptRecord;
      set({ prompts: [...dialogStore.getState().prompts, record] });
    });
  },
  resolvePrompt() {
    set({ prompts: dialogStore.getState().prompts.slice(1) });
  },
  toast(text: string, tone: Toast['tone'] = 'ok'): number {
    const id = ++toastCounter;
    set({ toasts: [...dialogStore.getState().toasts, { id, text, tone }] });
    setTimeout(() => set({ toasts: dialogStore.getState().toasts.filter((t) => t.id !== id) }), TOAST_MS);
    return id;
  },
  openLogs(hostId: string | null = null) {
    set({ logs: { open: true, hostId }, paletteOpen: false });
  },
  closeLogs() {
    set({ logs: { open: false } });
  },
  openTunnels(hostId: string | null) {
    set({ tunnelsFor: hostId, paletteOpen: false });
  },
  setSnippetPicker(open: boolean) {
    set({ snippetPicker: open, paletteOpen: false });
  },
  openSnippets(draft?: unknown, tab?: string) {
    set({ snippetsDialog: { open: true, draft, tab }, snippetPicker: false, paletteOpen: false });
  },
  closeSnippets() {
    set({ snippetsDialog: { open: false } });
  },
  openNotes(options: { id?: string; team?: string } = {}) {
    set({ notesDialog: { open: true, ...options }, paletteOpen: false });
  },
  closeNotes() {
    set({ notesDialog: { open: false } });
  },
  setImport(open: boolean) {
    set({ importOpen: open, paletteOpen: false });
  },
  openMultiExec(hostIds: string[] = [], command = '') {
    set({ multiExec: { open: true, hostIds, command }, paletteOpen: false, snippetsDialog: { open: false } });
  },
  closeMultiExec() {
    set({ multiExec: { open: false, hostIds: [], command: '' } });
  },
  openHostDialog(host: HostRow | null, groupId: string | null = null, teamId: string | null = null) {
    set({ hostDialog: { open: true, host, groupId, teamId } });
  },
  closeHostDialog() {
    set({ hostDialog: { open: false, host: null, groupId: null } });
  },
  setPalette(open: boolean) {
    set({ paletteOpen: open });
  },
  setAgentsOpen(v: boolean) {
    set({ agentsOpen: v });
  },
  setKeys(open: boolean) {
    set({ keysOpen: open, paletteOpen: false });
  },
  /** Opens (or replaces) the vault dialog; null closes it. */
  setVaultDialog(dialog: VaultDialog | null) {
    set(dialog ? { vault: dialog, paletteOpen: false } : { vault: null });
  },
  openVault(kind: Exclude<VaultDialogKind, 'recovery-key'>) {
    dialogActions.setVaultDialog({ kind });
  },
  closeVault() {
    dialogActions.setVaultDialog(null);
  },
};
