// Settings > trusted servers: the server keys the user trusted on first connecting, searchable
// once there are many, each one forgettable; the certificate authorities follow. The list draws
// only the rows in view: a file of thousands of servers stays light.
import { useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { KnownHostRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import { filterKnownHosts, KNOWN_HOSTS_SEARCH_FROM, knownHostsIndex, serverLabel } from '../../keys/keyLabels';
import { localChanged } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { Button, TextField } from '../dialogs/controls';
import { useRowWindow } from '../lists/useRowWindow';
import { HostCaSection } from './HostCaSection';
import './appearance.css';
import './keys.css';

// A row's height in keys.css and the gap under it.
const ROW = 74;

export function KnownHostsSection() {
  const [rows, setRows] = useState<KnownHostRow[] | null>(null);
  const [query, setQuery] = useState('');
  const live = useRef(true);
  const box = useRef<HTMLDivElement>(null);
  const load = () =>
    api
      .knownHostsList()
      .catch(() => [])
      .then((reply) => {
        if (live.current) setRows(Array.isArray(reply) ? reply : []);
      });
  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, []);

  const forget = async (row: KnownHostRow) => {
    const yes = await dialogActions.ask('confirm', {
      title: tr('Забути ключ сервера {0}?', serverLabel(row)),
      message: tr(
        "Наступного разу Zarn покаже відбиток ключа й спитає, чи довіряти серверу. Робіть так, якщо сервер перевстановили або змінили ключ — інакше краще з'ясувати, чому ключ інший.",
      ),
      confirmLabel: tr('Забути'),
      danger: true,
    });
    if (!yes) return;
    try {
      await api.knownHostRemove(row.host, row.port, row.fingerprint);
      // Trust stores travel with the sync.
      localChanged();
      await load();
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    }
  };

  const all = useMemo(() => rows ?? [], [rows]);
  const index = useMemo(() => knownHostsIndex(all), [all]);
  const searchable = all.length > KNOWN_HOSTS_SEARCH_FROM;
  const shown = useMemo(() => (searchable ? filterKnownHosts(all, query, index) : all), [all, searchable, query, index]);
  const win = useRowWindow(box, shown.length, ROW);
  return (
    <section className="settings-section" aria-label={tr('Довірені сервери')} data-section="known-hosts">
      <div className="settings-section-head">
        <h3>{tr('Довірені сервери')}</h3>
      </div>
      <p className="settings-note">
        {tr('Ключі серверів, яким ви довірились при першому підключенні. Якщо ключ сервера зміниться, Zarn не підключиться — так видно підміну.')}
      </p>
      {rows !== null && all.length === 0 && <p className="settings-note">{tr('Поки немає — з\'являться після першого підключення.')}</p>}
      {searchable && (
        <TextField value={query} placeholder={tr('Пошук')} aria-label={tr('Пошук довірених серверів')} spellCheck={false} onChange={(e) => setQuery(e.target.value)} />
      )}
      {searchable && shown.length === 0 && <p className="settings-note">{tr('Нічого не знайдено')}</p>}
      {shown.length > 0 && (
        <div ref={box} className="keys-list keys-list-window" data-known-hosts-list>
          <div style={{ height: win.before }} />
          {shown.slice(win.start, win.end).map((row) => (
            <div key={`${row.host}:${row.port}:${row.fingerprint}`} className="keys-row keys-row-fixed" data-known-host={serverLabel(row)}>
              <div className="keys-row-head">
                <span className="keys-row-name">{serverLabel(row)}</span>
                {row.hosts.length > 0 && <span className="keys-faint">{row.hosts.join(', ')}</span>}
                <span className="keys-tools">
                  <Button size="sm" variant="ghost" onClick={() => void forget(row)}>
                    {tr('Забути')}
                  </Button>
                </span>
              </div>
              <span className="keys-faint keys-mono">{`${row.algorithm} · ${row.fingerprint}`}</span>
            </div>
          ))}
          <div style={{ height: win.after }} />
        </div>
      )}
      <HostCaSection />
    </section>
  );
}
