import { invoke } from './ipc';

export interface FileDialogFilter {
  name: string;
  extensions: string[];
}

export interface FileDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: FileDialogFilter[];
  defaultPath?: string;
}

/** The system's file-open dialog: the chosen path, or null when the user cancels. */
export async function openFileDialog(options: FileDialogOptions): Promise<string | null> {
  const chosen = await invoke<string | string[] | null>('plugin:dialog|open', { options });
  if (Array.isArray(chosen)) return chosen[0] ?? null;
  return typeof chosen === 'string' ? chosen : null;
}

/** The system's file-open dialog that may take several files: the chosen paths, none when cancelled. */
export async function openFilesDialog(options: Omit<FileDialogOptions, 'multiple'>): Promise<string[]> {
  const chosen = await invoke<string | string[] | null>('plugin:dialog|open', { options: { ...options, multiple: true } });
  if (Array.isArray(chosen)) return chosen.filter((p): p is string => typeof p === 'string');
  return typeof chosen === 'string' ? [chosen] : [];
}

export interface SaveDialogOptions {
  title?: string;
  filters?: FileDialogFilter[];
  /** A proposed file name, or a path. */
  defaultPath?: string;
}

/** The system's file-save dialog, which confirms replacing a file: the path, or null when cancelled. */
export async function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  const chosen = await invoke<string | null>('plugin:dialog|save', { options });
  return typeof chosen === 'string' ? chosen : null;
}
