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
