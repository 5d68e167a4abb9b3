// The session-log viewer: the logs of this computer and those the service keeps for the account,
// with host and person filters, a search across the local ones, the selected log's text (a
// cloud-only one downloaded first), saving a copy, deleting, the logs folder, and the log
// settings. Closing it drops all of its state.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import { saveFileDialog } from '../../api/fileDialog';
import type { CloudLogList, LogRow, LogSearchHit, LogText } from '../../api/records';
import { tr } from '../../i18n/tr';
import { exportFileName, formatDate } from '../../logs/format';
import { autoSelection, filterLogs, hostChoices, mergeLogs, personChoices, sortLogs, type LogEntry } from '../../logs/list';
import { marksByLine } from '../../logs/search';
import { DEFAULT_DAYS, validDays } from '../../logs/settings';
import { catalogueActions, catalogueStore, hostById, LOCAL_CHANGE_EVENT, useCatalogue } from '../../stores/catalogue';
import { dialogActions, useDialogs } from '../../stores/dialogs';
import { Button } from '../dialogs/controls';
import { DialogFrame } from '../dialogs/DialogFrame';
import { LogSettingsSection } from '../settings/LogSettingsSection';
import { LogEntries, SearchResults, Spinner, type Selection } from './LogList';
import { LogReader } from './LogReader';
import './logs.css';

/** Quiet time after the last change of the search before it runs. */
export const SEARCH_QUIET_MS = 250;
const ALL_PEOPLE = '*';

const toastError = (e: unknown) => dialogActions.toast(errorText(e), 'error');

interface Search {
  hits: LogSearchHit[] | null;
  error: string;
  /** The query these hits answer: while typing goes on, an older one's may still show. */
  query: string;
}

function EnableBanner() {
  const enable = async () => {
    try {
      const status = await api.logsStatus();
      await api.logsSet(true, validDays(status.days) ?? DEFAULT_DAYS);
      await catalogueActions.refreshLogs();
      dialogActions.toast(tr('Запис увімкнено — для нових підключень'));
    } catch (e) {
      toastError(e);
    }
  };
  return (
    <div className="lv-banner" role="status">
      <span>{tr('Запис журналів вимкнено — нові сесії не записуються. Увімкнути можна тут.')}</span>
      <Button size="sm" variant="primary" onClick={() => void enable()}>
        {tr('Увімкнути')}
      </Button>
    </div>
  );
}

export function LogViewer({ hostId, onClose }: { hostId: string | null; onClose: () => void }) {
  const recording = useCatalogue((s) => s.logsEnabled);
  const [list, setList] = useState<LogRow[] | null>(null);
  const [cloud, setCloud] = useState<CloudLogList | null>(null);
  const [fetchingId, setFetchingId] = useState<string | null>(null);
  const [hostFilter, setHostFilter] = useState<string | null>(hostId);
  const [person, setPerson] = useState<string | null>(null);
  const [query, setQuery] = useState('');
  const [regex, setRegex] = useState(false);
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [search, setSearch] = useState<Search>({ hits: null, error: '', query: '' });
  const [selection, setSelection] = useState<Selection | null>(null);
  const [loaded, setLoaded] = useState<(LogText & { id: string }) | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const live = useRef(true);
  const listBox = useRef<HTMLDivElement>(null);

  /** Reads the lists again; `quiet` keeps the old local one when that fails. Without the cloud
   * (off, signed out, unreachable) the viewer just shows this computer's logs. */
  const refresh = useCallback(async (quiet = false) => {
    try {
      const rows = await api.logsList();
      if (live.current) setList(sortLogs(Array.isArray(rows) ? rows : []));
    } catch (e) {
      if (!quiet && live.current) {
        setList([]);
        toastError(e);
      }
    }
    let remote: CloudLogList | null = null;
    try {
      const status = await api.logsCloudStatus();
      if (status.available) remote = await api.logsCloudList();
    } catch {
      remote = null;
    }
    if (live.current) setCloud(remote !== null && Array.isArray(remote.logs) ? remote : null);
  }, []);

  useEffect(() => {
    live.current = true;
    void refresh();
    // A session that ended finished its log.
    const onLocalChange = () => void refresh(true);
    window.addEventListener(LOCAL_CHANGE_EVENT, onLocalChange);
    return () => {
      live.current = false;
      window.removeEventListener(LOCAL_CHANGE_EVENT, onLocalChange);
    };
  }, [refresh]);

  // Answers that arrive after a newer one are not shown; a cleared query drops those on the way.
  const sent = useRef(0);
  const shown = useRef(0);
  useEffect(() => {
    if (query === '') {
      shown.current = sent.current + 1;
      setSearch({ hits: null, error: '', query: '' });
      return;
    }
    const timer = setTimeout(() => {
      const seq = ++sent.current;
      const apply = (next: Search) => {
        if (!live.current || seq < shown.current) return;
        shown.current = seq;
        setSearch(next);
      };
      api.logsSearch(query, regex, caseSensitive, hostFilter).then(
        (hits) => apply({ hits: Array.isArray(hits) ? hits : [], error: '', query }),
        (e) => apply({ hits: [], error: errorText(e), query }),
      );
    }, SEARCH_QUIET_MS);
    return () => clearTimeout(timer);
  }, [query, regex, caseSensitive, hostFilter]);

  const entries = useMemo(() => (list === null ? null : mergeLogs(list, cloud)), [list, cloud]);
  const filtered = useMemo(() => (entries === null ? null : filterLogs(entries, { hostId: hostFilter, person })), [entries, hostFilter, person]);
  const entriesNow = useRef(entries);
  entriesNow.current = entries;

  useEffect(() => {
    if (filtered === null || selection !== null) return;
    const id = autoSelection(filtered, null, query);
    if (id !== null) setSelection({ id, line: null });
  }, [filtered, selection, query]);

  const selectedId = selection?.id ?? null;
  useEffect(() => {
    if (selectedId === null || loaded?.id === selectedId) return;
    let current = true;
    const cloudOnly = entriesNow.current?.find((e) => e.id === selectedId)?.cloudOnly ?? false;
    void (async () => {
      try {
        if (cloudOnly) {
          // Downloaded into the logs folder, it is listed again as a local, uploaded log.
          setFetchingId(selectedId);
          try {
            await api.logsCloudFetch(selectedId);
          } finally {
            if (live.current) setFetchingId((f) => (f === selectedId ? null : f));
          }
          await refresh(true);
        }
        const t = await api.logsRead(selectedId);
        if (current && live.current) setLoaded({ id: selectedId, text: t.text, truncated: !!t.truncated });
      } catch (e) {
        if (live.current) toastError(e);
      }
    })();
    return () => {
      current = false;
    };
    // Only another log is read; a new focus line of the same log just scrolls.
  }, [selectedId]);

  const people = useMemo(() => personChoices(entries ?? [], tr('невідомо')), [entries]);
  const hosts = useMemo(
    () => hostChoices(entries ?? [], hostFilter, (id) => hostById(catalogueStore.getState(), id)?.name ?? id),
    [entries, hostFilter],
  );
  // What the back end found is marked; the page runs no pattern of its own.
  const marks = useMemo(
    () => (query !== '' && search.error === '' && search.hits !== null && selectedId !== null ? marksByLine(search.hits, selectedId) : null),
    [query, search, selectedId],
  );
  const shownIds = useMemo(() => (person === null || filtered === null ? null : new Set(filtered.map((r) => r.id))), [person, filtered]);

  const changeQuery = (text: string) => {
    setQuery(text);
    // A search error stays until the query changes.
    if (search.error !== '') setSearch({ hits: null, error: '', query: '' });
  };
  const changeHost = (value: string) => {
    setHostFilter(value === '' ? null : value);
    setSelection(null);
  };
  const changePerson = (value: string) => {
    setPerson(value === ALL_PEOPLE ? null : value);
    setSelection(null);
  };
  const forget = () => {
    setSelection(null);
    setLoaded(null);
  };

  const exportOne = async (row: LogEntry) => {
    try {
      const path = await saveFileDialog({
        title: tr('Зберегти як…'),
        defaultPath: exportFileName(row.host, row.started),
        filters: [{ name: tr('Журнал'), extensions: ['log', 'txt'] }],
      });
      if (path === null) return;
      await api.logsExport(row.id, path);
      dialogActions.toast(tr('Журнал збережено'));
    } catch (e) {
      toastError(e);
    }
  };

  const deleteOne = async (row: LogEntry) => {
    const yes = await dialogActions.ask('confirm', {
      title: tr('Видалити журнал?'),
      message: `${row.host} · ${formatDate(row.started)}`,
      note: row.cloudOnly || row.cloud === 'uploaded' ? tr('Журнал буде видалено з цього ПК і з хмари — на всіх пристроях. Відновити не можна.') : undefined,
      confirmLabel: tr('Видалити'),
      danger: true,
    });
    if (!yes) return;
    try {
      await api.logsDelete(row.id);
      // Gone from the list at once, so that nothing selects it again before the list is read.
      setList((rows) => rows && rows.filter((r) => r.id !== row.id));
      setCloud((c) => c && { ...c, logs: c.logs.filter((r) => r.id !== row.id) });
      setSearch((s) => (s.hits === null ? s : { ...s, hits: s.hits.filter((h) => h.id !== row.id) }));
      forget();
    } catch (e) {
      toastError(e);
    }
    await refresh();
  };

  const deleteAll = async () => {
    const rows = list ?? [];
    const withCloud = rows.some((r) => r.cloud !== null);
    const yes = await dialogActions.ask('confirm', {
      title: tr('Видалити всі журнали?'),
      message: withCloud
        ? tr('Буде видалено {0} журналів з цього ПК разом із їхніми копіями в хмарі (журнали команди — лише якщо ви власник чи адмін). Відновити їх не можна.', rows.length)
        : tr('Буде видалено {0} журналів з цього ПК. Відновити їх не можна.', rows.length),
      confirmLabel: tr('Видалити всі'),
      danger: true,
    });
    if (!yes) return;
    try {
      await api.logsDeleteAll();
      setList([]);
      setSearch((s) => (s.hits === null ? s : { ...s, hits: [] }));
      forget();
    } catch (e) {
      toastError(e);
    }
    await refresh();
  };

  const selectedRow = (selectedId !== null && entries?.find((r) => r.id === selectedId)) || null;
  const text = loaded !== null && loaded.id === selectedId ? loaded : null;

  const footer = (
    <>
      <button type="button" className="lv-toggle lv-toggle-wide" aria-pressed={settingsOpen} onClick={() => setSettingsOpen(!settingsOpen)}>
        {tr('Налаштування')}
      </button>
      <span className="lv-toolbar-gap" />
      <Button onClick={onClose}>{tr('Готово')}</Button>
    </>
  );

  let column;
  if (list === null || filtered === null) column = <Spinner />;
  else if (query !== '')
    column = <SearchResults scrollRef={listBox} hits={search.hits} query={search.query} error={search.error} shownIds={shownIds} selection={selection} onSelect={setSelection} />;
  else column = <LogEntries scrollRef={listBox} shown={filtered} selectedId={selectedId} fetchingId={fetchingId} recording={recording} onSelect={setSelection} />;

  return (
    <DialogFrame title={tr('Журнали сесій')} width={1040} onClose={onClose} footer={footer}>
      <div className="lv-body">
        <div className="lv-toolbar">
          <input
            className={search.error !== '' ? 'z-field lv-search lv-search-bad' : 'z-field lv-search'}
            type="search"
            autoFocus
            spellCheck={false}
            placeholder={tr('Шукати в усіх журналах')}
            value={query}
            onChange={(e) => changeQuery(e.target.value)}
          />
          <button type="button" className="lv-toggle" aria-pressed={caseSensitive} title={tr('Враховувати регістр')} onClick={() => setCaseSensitive(!caseSensitive)}>
            Aa
          </button>
          <button type="button" className="lv-toggle" aria-pressed={regex} title={tr('Регулярний вираз')} onClick={() => setRegex(!regex)}>
            .*
          </button>
          <label className="lv-choice">
            <span>{tr('Хост')}</span>
            <select className="z-field" value={hostFilter ?? ''} onChange={(e) => changeHost(e.target.value)}>
              <option value="">{tr('Усі хости')}</option>
              {hosts.map((h) => (
                <option key={h.value} value={h.value}>
                  {h.label}
                </option>
              ))}
            </select>
          </label>
          {people.length > 1 && (
            <label className="lv-choice">
              <span>{tr('Хто')}</span>
              <select className="z-field" value={person ?? ALL_PEOPLE} onChange={(e) => changePerson(e.target.value)}>
                <option value={ALL_PEOPLE}>{tr('Усі люди')}</option>
                {people.map((p) => (
                  <option key={p.value} value={p.value}>
                    {p.label}
                  </option>
                ))}
              </select>
            </label>
          )}
          <span className="lv-toolbar-gap" />
          <Button size="sm" onClick={() => void api.logsOpenFolder().catch(toastError)}>
            {tr('Відкрити теку журналів')}
          </Button>
          {list !== null && list.length > 0 && (
            <Button size="sm" variant="ghost" className="lv-danger" onClick={() => void deleteAll()}>
              {tr('Видалити всі журнали')}
            </Button>
          )}
        </div>
        {!recording && <EnableBanner />}
        {settingsOpen && (
          <div className="lv-settings">
            <LogSettingsSection />
          </div>
        )}
        <div className="lv-columns">
          <div ref={listBox} className="lv-list">
            {column}
          </div>
          <div className="lv-reader">
            <LogReader row={selectedRow} text={text} focusLine={selection?.line ?? null} marks={marks} onExport={(row) => void exportOne(row)} onDelete={(row) => void deleteOne(row)} />
          </div>
        </div>
      </div>
    </DialogFrame>
  );
}

export function LogViewerHost() {
  const logs = useDialogs((s) => s.logs);
  if (!logs.open) return null;
  const hostId = logs.hostId ?? null;
  // Opened for another host, the viewer starts afresh.
  return <LogViewer key={hostId ?? ''} hostId={hostId} onClose={() => dialogActions.closeLogs()} />;
}
