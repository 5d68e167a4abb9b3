// The dialog that runs one command on several SSH hosts: the host picker on the left, the
// command with its time-out and danger warning above the per-host results, and the run's
// buttons in the footer. The host list and the results draw only the rows in view, so a run over
// thousands of hosts stays light.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { HostRow } from '../../api/records';
import { teamsView } from '../../hosts/sections';
import { tr } from '../../i18n/tr';
import { allSelected, filterHosts, initialSelection, pickerSections, sshHosts, tagChips, teamNameOf, toggleHosts, type PickerSection } from '../../multiexec/hostPicker';
import {
  applyEvent,
  dangerQuestion,
  DEFAULT_TIMEOUT_SECS,
  doneCount,
  durationText,
  failedList,
  failHint,
  isFinal,
  isSuccess,
  resultsText,
  statusMark,
  statusText,
  successCount,
  TIMEOUT_CHOICES,
  TRUNCATED_LINE,
  waitingResults,
  type ExecEvent,
  type HostResult,
  type Results,
  type StatusMark,
} from '../../multiexec/runResults';
import { useCatalogue } from '../../stores/catalogue';
import { dialogActions, useDialogs } from '../../stores/dialogs';
import { writeClipboardText } from '../../terminal/clipboard';
import { askDangers, DANGER_TEXTS } from '../../terminal/guards';
import { Button, ProdBadge, Spinner, TextField } from '../dialogs/controls';
import { DialogFrame } from '../dialogs/DialogFrame';
import { MeasuredRow, useRowHeights } from '../lists/measuredRows';
import { useRowWindow } from '../lists/useRowWindow';
import './multiExec.css';

// Row heights in multiExec.css; a later group's head has a gap above it.
const SECTION_HEAD_ROW = 22;
const SECTION_GAP = 6;
const HOST_ROW = 26;
const RESULT_ROW = 28;
const SUMMARY_ROW = 28;
// An opened result until it is measured: its head and at most 240 px of output.
const OPEN_RESULT_ROW = RESULT_ROW + 250;

const DANGER_DELAY_MS = 250;
const ignore = () => undefined;
const checkDangers = (text: string) => askDangers((c) => api.commandDangers(c), text);

/** The guard's answer and the command text it was given. */
interface DangerCheck {
  text: string;
  kinds: string[];
}

const isExecEvent = (m: unknown): m is ExecEvent =>
  m !== null && typeof m === 'object' && typeof (m as { type?: unknown }).type === 'string';

const MARKS: Record<StatusMark, { glyph: string | null; cls: string }> = {
  waiting: { glyph: '◷', cls: 'mx-mark-faint' },
  running: { glyph: null, cls: '' },
  failed: { glyph: '✕', cls: 'mx-mark-error' },
  timed_out: { glyph: '◷', cls: 'mx-mark-warn' },
  cancelled: { glyph: '■', cls: 'mx-mark-stop' },
  ok: { glyph: '✓', cls: 'mx-mark-ok' },
  error: { glyph: '✕', cls: 'mx-mark-error' },
};

function Mark({ result }: { result: HostResult | undefined }) {
  const mark = statusMark(result);
  const { glyph, cls } = MARKS[mark];
  return (
    <span className={`mx-mark ${cls}`} data-mark={mark}>
      {glyph ?? <Spinner />}
    </span>
  );
}

/** A row of the host list: a group's head, or one of its hosts. */
type PickerRow = { section: PickerSection; first: boolean; host: HostRow | null };

function HostPicker({ ssh, selection, onSelection }: { ssh: HostRow[]; selection: string[]; onSelection: (ids: string[]) => void }) {
  const groups = useCatalogue((s) => s.groups);
  const [search, setSearch] = useState('');
  const teams = teamsView();
  const chips = useMemo(() => tagChips(ssh), [ssh]);
  const shown = useMemo(() => filterHosts(ssh, search), [ssh, search]);
  const sections = useMemo(() => pickerSections(shown, groups, teams, tr('Без групи')), [shown, groups, teams]);
  const rows = useMemo(() => sections.flatMap((section, i): PickerRow[] => [{ section, first: i === 0, host: null }, ...section.hosts.map((host) => ({ section, first: false, host }))]), [sections]);
  const size = useCallback((i: number) => (rows[i].host !== null ? HOST_ROW : rows[i].first ? SECTION_HEAD_ROW : SECTION_HEAD_ROW + SECTION_GAP), [rows]);
  const box = useRef<HTMLDivElement>(null);
  const win = useRowWindow(box, rows.length, size);
  const chosen = useMemo(() => new Set(selection), [selection]);
  const shownIds = useMemo(() => shown.map((h) => h.id), [shown]);
  const toggle = (ids: string[]) => onSelection(toggleHosts(selection, ids));
  // The drawn rows stay inside their group's box, so each group is one element however it is cut.
  const drawn: PickerRow[][] = [];
  for (const row of rows.slice(win.start, win.end)) {
    const last = drawn.at(-1);
    if (last && last[0].section === row.section) last.push(row);
    else drawn.push([row]);
  }
  return (
    <div className="mx-hosts">
      <TextField value={search} placeholder={tr('Пошук хостів, #тег')} spellCheck={false} onChange={(e) => setSearch(e.target.value)} />
      {chips.length > 0 && (
        <div className="mx-chips">
          {chips.map((c) => {
            const pressed = allSelected(chosen, c.ids);
            return (
              <button
                key={c.tag}
                type="button"
                className={`mx-chip${pressed ? ' mx-chip-on' : ''}`}
                aria-pressed={pressed}
                title={pressed ? tr('Зняти всі хости з тегом «{0}»', c.tag) : tr('Вибрати всі хости з тегом «{0}»', c.tag)}
                onClick={() => toggle(c.ids)}
              >
                #{c.tag} <span className="mx-chip-count">{c.count}</span>
              </button>
            );
          })}
        </div>
      )}
      <div className="mx-picked">
        <span>{tr('Вибрано: {0}', selection.length)}</span>
        <Button variant="ghost" size="sm" onClick={() => toggle(shownIds)}>
          {allSelected(chosen, shownIds) ? tr('Зняти всі') : tr('Вибрати всі')}
        </Button>
      </div>
      <div ref={box} className="mx-sections">
        <div style={{ height: win.before }} />
        {drawn.map((part) => {
          const s = part[0].section;
          return (
            <div key={s.group?.id ?? ''} className="mx-section" data-section={s.group?.id ?? ''}>
              {part.map(({ host: h, first }) => {
                if (h === null) {
                  const ids = s.hosts.map((x) => x.id);
                  return (
                    <button
                      key=""
                      type="button"
                      className={first ? 'mx-section-head' : 'mx-section-head mx-section-next'}
                      title={tr('Вибрати / зняти всю групу')}
                      onClick={() => toggle(ids)}
                    >
                      <input type="checkbox" tabIndex={-1} readOnly checked={allSelected(chosen, ids)} />
                      <span>{s.title}</span>
                    </button>
                  );
                }
                const team = teamNameOf(h, teams);
                return (
                  <label key={h.id} className="mx-host" data-host={h.id}>
                    <input type="checkbox" checked={chosen.has(h.id)} onChange={() => toggle([h.id])} />
                    <span className="mx-dot" style={{ background: h.color }} />
                    <span className="mx-host-name">{h.name}</span>
                    {h.prod === true && <ProdBadge />}
                    {team && <span className="mx-team">{team}</span>}
                  </label>
                );
              })}
            </div>
          );
        })}
        <div style={{ height: win.after }} />
        {sections.length === 0 && <div className="mx-empty">{tr('Нічого не знайдено')}</div>}
      </div>
    </div>
  );
}

function ResultRow({ name, result, expanded, onToggle }: { name: string; result: HostResult | undefined; expanded: boolean; onToggle: () => void }) {
  const final = isFinal(result);
  const bad = final && !isSuccess(result);
  return (
    <div className="mx-result">
      <button type="button" className="mx-result-head" disabled={!final} aria-expanded={final ? expanded : undefined} onClick={onToggle}>
        <span className="mx-arrow">{final ? (expanded ? '▾' : '▸') : ''}</span>
        <Mark result={result} />
        <span className="mx-result-name">{name}</span>
        <span className={`mx-status${bad ? ' mx-status-bad' : ''}`}>{statusText(result)}</span>
        {final && <span className="mx-ms">{durationText(result.ms)}</span>}
      </button>
      {final && expanded && result.type === 'done' && (
        <pre className="mx-output">
          {result.truncated && `${tr(TRUNCATED_LINE)}\n`}
          {result.output === '' ? tr('(без виводу)') : result.output}
        </pre>
      )}
      {final && expanded && result.type === 'failed' && <div className="mx-hint">{failHint(result.error)}</div>}
    </div>
  );
}

export function MultiExecDialog({ hostIds, command: initialCommand }: { hostIds: string[]; command: string }) {
  const hosts = useCatalogue((s) => s.hosts);
  const ssh = useMemo(() => sshHosts(hosts), [hosts]);
  const [selection, setSelection] = useState(() => initialSelection(hostIds, ssh));
  const [command, setCommand] = useState(initialCommand);
  const [timeoutSecs, setTimeoutSecs] = useState(DEFAULT_TIMEOUT_SECS);
  const [danger, setDanger] = useState<DangerCheck>({ text: '', kinds: [] });
  const [runList, setRunList] = useState<string[]>([]);
  const [results, setResults] = useState<Results>({});
  const [runId, setRunId] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const { heights, onHeight, reset: forgetHeights } = useRowHeights();
  const resultsBox = useRef<HTMLDivElement>(null);
  // The handlers of a run read these, not the render they started in.
  const runIdRef = useRef<string | null>(null);
  const resultsRef = useRef<Results>({});
  const asking = useRef(false);
  const mounted = useRef(false);
  const trimmed = command.trim();

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      const id = runIdRef.current;
      if (id !== null) api.multiExecCancel(id).catch(ignore);
    };
  }, []);

  useEffect(() => {
    if (trimmed === '') {
      setDanger({ text: '', kinds: [] });
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      void checkDangers(trimmed).then((kinds) => live && setDanger({ text: trimmed, kinds }));
    }, DANGER_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [trimmed]);

  const nameOf = (id: string) => hosts.find((h) => h.id === id)?.name ?? id;

  const onEvent = (id: string, message: unknown) => {
    if (runIdRef.current !== id || !isExecEvent(message)) return;
    const { results: next, expand } = applyEvent(resultsRef.current, message);
    resultsRef.current = next;
    setResults(next);
    if (expand !== null) setExpanded((s) => new Set(s).add(expand));
  };

  const start = async (ids: string[]) => {
    const text = trimmed;
    if (text === '' || ids.length === 0 || runIdRef.current !== null || asking.current) return;
    asking.current = true;
    try {
      // A run started before the check of this very text has answered asks the guard first.
      const kinds = danger.text === text ? danger.kinds : await checkDangers(text);
      if (kinds.length > 0) {
        const prod = ids.map((id) => ssh.find((h) => h.id === id)).filter((h) => h?.prod === true).map((h) => h!.name);
        if (!(await dialogActions.ask('confirm', dangerQuestion(kinds, text, ids.length, prod)))) return;
      }
    } finally {
      asking.current = false;
    }
    if (!mounted.current || runIdRef.current !== null) return;
    const id = crypto.randomUUID();
    runIdRef.current = id;
    resultsRef.current = waitingResults(ids);
    setRunId(id);
    setRunList(ids);
    setResults(resultsRef.current);
    setExpanded(new Set());
    forgetHeights();
    try {
      await api.multiExec(id, ids, text, timeoutSecs, (m) => onEvent(id, m));
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    } finally {
      if (runIdRef.current === id) {
        runIdRef.current = null;
        setRunId(null);
      }
    }
  };

  const copy = () => {
    writeClipboardText(resultsText(runList, results, nameOf))
      .then(() => dialogActions.toast(tr('Результати скопійовано')))
      .catch(ignore);
  };

  // Row 0 is the summary line.
  const resultSize = useCallback(
    (i: number) => (i === 0 ? SUMMARY_ROW : (heights.get(runList[i - 1]) ?? (expanded.has(runList[i - 1]) ? OPEN_RESULT_ROW : RESULT_ROW))),
    [runList, heights, expanded],
  );
  const resultsWin = useRowWindow(resultsBox, runList.length === 0 ? 0 : runList.length + 1, resultSize);

  const running = runId !== null;
  const done = doneCount(runList, results);
  const failed = failedList(runList, results);
  const close = () => dialogActions.closeMultiExec();
  const footer = (
    <>
      {runList.length > 0 && (
        <Button disabled={done === 0} onClick={copy}>
          {tr('Копіювати результати')}
        </Button>
      )}
      {failed.length > 0 && !running && <Button onClick={() => void start(failed)}>{tr('Повторити для невдалих ({0})', failed.length)}</Button>}
      <Button onClick={close}>{tr('Закрити')}</Button>
      {running ? (
        <Button variant="danger" onClick={() => api.multiExecCancel(runId).catch(ignore)}>
          {tr('Зупинити')}
        </Button>
      ) : (
        <Button variant="primary" disabled={selection.length === 0 || trimmed === ''} onClick={() => void start(selection)}>
          {tr('Виконати на {0}', selection.length)}
        </Button>
      )}
    </>
  );

  return (
    <DialogFrame title={tr('Команда на кількох хостах')} onClose={close} width={980} footer={footer}>
      <div className="mx-body">
        <HostPicker ssh={ssh} selection={selection} onSelection={setSelection} />
        <div className="mx-main">
          <textarea
            className="z-field mx-command"
            rows={3}
            autoFocus
            spellCheck={false}
            value={command}
            placeholder={tr('Команда, напр. uptime або sudo -n systemctl restart nginx')}
            onChange={(e) => setCommand(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
                e.preventDefault();
                void start(selection);
              }
            }}
          />
          <div className="mx-options">
            <label className="mx-timeout">
              {tr('Чекати не довше')}
              <select className="z-field" value={timeoutSecs} onChange={(e) => setTimeoutSecs(Number(e.target.value))}>
                {TIMEOUT_CHOICES.map((c) => (
                  <option key={c.secs} value={c.secs}>
                    {tr(c.label)}
                  </option>
                ))}
              </select>
            </label>
            <span className="mx-note">{tr('Ctrl+Enter — виконати')}</span>
          </div>
          <div className="mx-note">{tr('Без терміналу: програми, що чекають на ввід (sudo з паролем), зупиняться за часом — використовуйте sudo -n.')}</div>
          {danger.kinds.length > 0 && (
            <div className="mx-danger" role="alert">
              {danger.kinds.map((k) => (
                <div key={k}>{k in DANGER_TEXTS ? tr(DANGER_TEXTS[k]) : k}</div>
              ))}
            </div>
          )}
          <div ref={resultsBox} className="mx-results">
            {runList.length === 0 ? (
              <div className="mx-intro">
                {tr("Оберіть хости ліворуч, напишіть команду й натисніть «Виконати». Тут з'являться результати кожного сервера.")}
              </div>
            ) : (
              <div style={{ paddingTop: resultsWin.before, paddingBottom: resultsWin.after }}>
                {resultsWin.start === 0 && (
                  <div className="mx-summary">
                    {running && <Spinner />}
                    <span>{tr('Готово {0} з {1}', done, runList.length)}</span>
                    {done > 0 && <span className="mx-ok">{tr('успішно: {0}', successCount(runList, results))}</span>}
                    {failed.length > 0 && <span className="mx-bad">{tr('з помилкою: {0}', failed.length)}</span>}
                  </div>
                )}
                {runList.slice(Math.max(0, resultsWin.start - 1), resultsWin.end - 1).map((id) => (
                  <MeasuredRow key={id} rowKey={id} onHeight={onHeight} data-run-host={id}>
                    <ResultRow
                      name={nameOf(id)}
                      result={results[id]}
                      expanded={expanded.has(id)}
                      onToggle={() =>
                        setExpanded((s) => {
                          const next = new Set(s);
                          if (!next.delete(id)) next.add(id);
                          return next;
                        })
                      }
                    />
                  </MeasuredRow>
                ))}
              </div>
            )}
          </div>
        </div>
      </div>
    </DialogFrame>
  );
}

export function MultiExecDialogHost() {
  const dialog = useDialogs((s) => s.multiExec);
  if (!dialog.open) return null;
  return <MultiExecDialog hostIds={dialog.hostIds} command={dialog.command} />;
}
