// One pane of the file manager: what it shows (this computer or a server), its folder and
// entries, the selection and the path being typed. The newest listing wins: an answer to an
// older one, or one for a source the pane has left, is dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { SftpEntry } from '../../api/records';
import { listFolder } from './fileJobs';
import { LOCAL, NO_SELECTION, type PaneSource, type Selection } from './fileManager';

export interface PaneState {
  source: PaneSource;
  /** The folder listed last; null until the first listing of the source succeeds. */
  folder: string | null;
  entries: SftpEntry[];
  selection: Selection;
  /** Roots of this computer's file systems (local source only). */
  roots: string[];
  busy: boolean;
  error: string | null;
  /** The path field's text while it is open. */
  editing: string | null;
  /** Changed to list the current folder again. */
  stamp: number;
}

export interface Pane extends PaneState {
  setSource(source: PaneSource): void;
  list(path: string): void;
  refresh(): void;
  select(selection: Selection): void;
  edit(text: string | null): void;
}

function freshPane(source: PaneSource): PaneState {
  return { source, folder: null, entries: [], selection: NO_SELECTION, roots: [], busy: true, error: null, editing: null, stamp: 0 };
}

export function usePane(initial: PaneSource): Pane {
  const [state, setState] = useState<PaneState>(() => freshPane(initial));
  const latest = useRef(0);
  const patch = useCallback((p: Partial<PaneState>) => setState((s) => ({ ...s, ...p })), []);

  const listIn = useCallback(
    async (source: PaneSource, path: string) => {
      const mine = ++latest.current;
      patch({ busy: true });
      try {
        const entries = await listFolder(source, path);
        if (latest.current === mine) patch({ entries, folder: path, selection: NO_SELECTION, busy: false, error: null });
      } catch (e) {
        // The previous entries stay; the failure is shown in the pane.
        if (latest.current === mine) patch({ busy: false, error: errorText(e) });
      }
    },
    [patch],
  );

  const { source, stamp } = state;
  useEffect(() => {
    const mine = ++latest.current;
    const live = () => latest.current === mine;
    setState((s) => ({ ...freshPane(s.source), stamp: s.stamp }));
    const home =
      source === LOCAL
        ? api.localFsHome().then(([path, roots]) => {
            if (live()) patch({ roots });
            return path;
          })
        : api.sftpHome(source);
    home.then(
      (path) => live() && void listIn(source, path),
      (e) => live() && patch({ busy: false, error: errorText(e) }),
    );
    return () => void ++latest.current;
  }, [source, listIn, patch]);

  // Only a new stamp lists again (the folder of that moment); a new source loads its home above.
  const { folder } = state;
  useEffect(() => {
    if (stamp > 0 && folder !== null) void listIn(source, folder);
  }, [stamp]);

  return {
    ...state,
    setSource: useCallback((next: PaneSource) => setState((s) => (s.source === next ? s : { ...s, source: next })), []),
    list: (path: string) => void listIn(state.source, path),
    refresh: useCallback(() => setState((s) => ({ ...s, stamp: s.stamp + 1 })), []),
    select: useCallback((selection: Selection) => patch({ selection }), [patch]),
    edit: useCallback((editing: string | null) => patch({ editing }), [patch]),
  };
}
