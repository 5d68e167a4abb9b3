// The two-pane file manager: whether it is open and which server session it shows on the right
// when it opens. Its transfer rows live here too, so they outlast the view while the page runs.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';

export type TransferState = 'running' | 'done' | 'error' | 'cancelled';

/** One copy of one entry; `id` is the transfer id the commands and `sftp_cancel` take. */
export interface TransferRow {
  id: string;
  name: string;
  done: number;
  total: number;
  state: TransferState;
  error?: string;
  /** What a finished download says besides: files that ended at another size than listed. */
  note?: string;
}

export interface FileManagerState {
  open: boolean;
  /** The SSH session the right pane starts with, or null. */
  sessionId: string | null;
  /** Oldest first; a row stays until the user dismisses it. */
  transfers: TransferRow[];
}

export function initialFileManagerState(): FileManagerState {
  return { open: false, sessionId: null, transfers: [] };
}

export const fileManagerStore = createStore<FileManagerState>()(() => initialFileManagerState());

export function useFileManager<T>(selector: (s: FileManagerState) => T): T {
  return useStore(fileManagerStore, selector);
}

function patchTransfer(id: string, patch: (row: TransferRow) => Partial<TransferRow> | null): void {
  const transfers = fileManagerStore.getState().transfers;
  const at = transfers.findIndex((t) => t.id === id);
  const change = at < 0 ? null : patch(transfers[at]);
  if (change === null) return;
  fileManagerStore.setState({ transfers: transfers.map((t, i) => (i === at ? { ...t, ...change } : t)) });
}

export const fileManagerActions = {
  show(sessionId: string | null): void {
    fileManagerStore.setState({ open: true, sessionId });
  },
  close(): void {
    fileManagerStore.setState({ open: false });
  },
  addTransfer(id: string, name: string, total: number): void {
    const row: TransferRow = { id, name, done: 0, total, state: 'running' };
    fileManagerStore.setState({ transfers: [...fileManagerStore.getState().transfers, row] });
  },
  /** A progress message; one that arrives after the end changes nothing. */
  progress(id: string, done: number, total: number): void {
    patchTransfer(id, (row) => (row.state === 'running' ? { done, total } : null));
  },
  finishTransfer(id: string, state: Exclude<TransferState, 'running'>, error?: string, note?: string): void {
    patchTransfer(id, () => ({ state, error, note }));
  },
  /** Only a finished row goes; a running one is cancelled, not dropped. */
  removeTransfer(id: string): void {
    const transfers = fileManagerStore.getState().transfers;
    fileManagerStore.setState({ transfers: transfers.filter((t) => t.id !== id || t.state === 'running') });
  },
};
