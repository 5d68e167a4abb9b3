// The remote files of a files-only tab: starts in the home folder, opens folders and links
// with a double click or Enter, goes up, and lists the folder again on refresh.
import { useCallback, useEffect, useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { SftpEntry } from '../../api/records';
import { tr } from '../../i18n/tr';
import { parentPath, sizeText } from './remotePath';
import './files.css';

type Listing = { path: string; entries: SftpEntry[] | null; error: string | null };

export function RemoteFilesPane({ sessionId }: { sessionId: string }) {
  const [listing, setListing] = useState<Listing>({ path: '', entries: null, error: null });

  const open = useCallback(
    async (path: string, live: () => boolean = () => true) => {
      setListing((l) => ({ ...l, path, error: null }));
      try {
        const entries = await api.sftpList<SftpEntry[]>(sessionId, path);
        if (live()) setListing({ path, entries, error: null });
      } catch (e) {
        if (live()) setListing({ path, entries: null, error: errorText(e) });
      }
    },
    [sessionId],
  );

  useEffect(() => {
    let live = true;
    api
      .sftpHome<string>(sessionId)
      .then((home) => (live ? open(home, () => live) : undefined))
      .catch((e) => live && setListing({ path: '', entries: null, error: errorText(e) }));
    return () => {
      live = false;
    };
  }, [sessionId, open]);

  const enter = (e: SftpEntry) => {
    if (e.kind === 'dir' || e.kind === 'symlink') void open(e.path);
  };

  return (
    <div className="remote-files" data-remote-files={sessionId}>
      <div className="remote-files-bar">
        <button type="button" className="remote-files-button" disabled={!listing.path || listing.path === '/'}
          onClick={() => void open(parentPath(listing.path))}>
          {tr('Вгору')}
        </button>
        <span className="remote-files-path" data-remote-path>{listing.path}</span>
        <button type="button" className="remote-files-button" disabled={!listing.path}
          onClick={() => void open(listing.path)}>
          {tr('Оновити')}
        </button>
      </div>
      {listing.error !== null && <p className="remote-files-error" role="alert">{listing.error}</p>}
      {listing.error === null && listing.entries === null && <p className="remote-files-note">{tr('Читаю теку…')}</p>}
      {listing.entries !== null && listing.entries.length === 0 && <p className="remote-files-note">{tr('Тека порожня')}</p>}
      {listing.entries !== null && listing.entries.length > 0 && (
        <table className="remote-files-table">
          <thead>
            <tr>
              <th>{tr('Назва')}</th>
              <th>{tr('Розмір')}</th>
              <th>{tr('Права')}</th>
            </tr>
          </thead>
          <tbody>
            {listing.entries.map((e) => (
              <tr key={e.path} tabIndex={0} data-entry={e.name} data-kind={e.kind}
                onDoubleClick={() => enter(e)} onKeyDown={(k) => k.key === 'Enter' && enter(e)}>
                <td className={`remote-files-name remote-files-${e.kind}`}>{e.name}</td>
                <td>{e.kind === 'file' ? sizeText(e.size) : ''}</td>
                <td className="remote-files-mode">{e.permissions}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}
