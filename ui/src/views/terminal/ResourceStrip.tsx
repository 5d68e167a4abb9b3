// The server's load under an SSH tab's terminal: a one-line strip that polls while the tab is on
// screen, and the details panel a click on it opens above it.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { HostRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import { formatLoad, formatRate, formatSize, formatUptime } from '../../resources/format';
import { LOADING, startResourcePoller, type ResourceView } from '../../timers/resourcePoll';
import { levelOf, loadPercent, type ResourceStats } from '../../resources/stats';
import { stripItems } from '../../resources/strip';
import { dialogActions } from '../../stores/dialogs';
import { settingsStore, useSettings } from '../../stores/settings';
import { useTabs } from '../../stores/tabStore';
import { tabsOnScreen, type Tab } from '../../stores/tabs';
import { useDismissOutside } from '../../terminal/dismiss';
import './resources.css';

const percent = (value: number | null) => (value === null ? '…' : `${Math.round(value)}%`);

// Tiny line icons in the text's colour; what each item is says its title.
function Icon({ d }: { d: string }) {
  return (
    <svg className="res-icon" viewBox="0 0 12 12" aria-hidden="true">
      <path d={d} />
    </svg>
  );
}
const ICONS = {
  cpu: 'M3 3h6v6H3zM5 1v2M7 1v2M5 9v2M7 9v2M1 5h2M1 7h2M9 5h2M9 7h2',
  mem: 'M1 4h10v4H1zM3 8v2M6 8v2M9 8v2',
  disk: 'M2 3h8v6H2zM4 7h.5',
  net: 'M4 10V2M2 4l2-2 2 2M8 2v8M6 8l2 2 2-2',
  load: 'M1 9a5 5 0 0 1 10 0M6 9l2-3',
  uptime: 'M6 1a5 5 0 1 1 0 10A5 5 0 0 1 6 1zM6 3v3l2 1',
};

/** Follows the bar's width: the strip drops items as the bar narrows. */
function useBarWidth(strip: HTMLElement | null): number {
  const [width, setWidth] = useState(Number.POSITIVE_INFINITY);
  useLayoutEffect(() => {
    const bar = strip?.parentElement;
    if (!bar || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(bar.clientWidth));
    observer.observe(bar);
    return () => observer.disconnect();
  }, [strip]);
  return width;
}

function Bar({ pct }: { pct: number }) {
  return (
    <span className="res-bar">
      <span className={`res-bar-fill res-${levelOf(pct)}`} style={{ width: `${Math.max(2, pct)}%` }} />
    </span>
  );
}

function StripFigures({ stats, width }: { stats: ResourceStats; width: number }) {
  const items = stripItems(width);
  const disk = stats.disk;
  const loadPct = loadPercent(stats);
  return (
    <>
      <span className={`res-item res-${levelOf(stats.cpu)}`} title={tr('Процесор')} data-res="cpu">
        <Icon d={ICONS.cpu} />
        {percent(stats.cpu)}
      </span>
      <span className={`res-item res-${levelOf(stats.memPct)}`} title={tr("Пам'ять: зайнято / усього")} data-res="mem">
        <Icon d={ICONS.mem} />
        {`${formatSize(stats.memUsed)}/${formatSize(stats.memTotal)}`}
      </span>
      {items.includes('disk') && disk && (
        <span
          className={`res-item res-${levelOf(disk.pct)}`}
          title={tr('Диск {0}: зайнято {1} з {2}', disk.mount, formatSize(disk.used), formatSize(disk.total))}
          data-res="disk"
        >
          <Icon d={ICONS.disk} />
          {`${disk.mount === '/' ? '' : `${disk.mount} `}${percent(disk.pct)}`}
        </span>
      )}
      {items.includes('net') && (
        <span className="res-item" title={tr('Мережа: отримано / надіслано за секунду')} data-res="net">
          {formatRate(stats.rx)}
          <Icon d={ICONS.net} />
          {formatRate(stats.tx)}
        </span>
      )}
      {items.includes('load') && (
        <span className={`res-item res-${levelOf(loadPct)}`} title={tr('Навантаження за 1 хвилину (ядер: {0})', stats.cpus)} data-res="load">
          <Icon d={ICONS.load} />
          {formatLoad(stats.load[0] ?? null)}
        </span>
      )}
      {items.includes('uptime') && (
        <span className="res-item" title={tr('Сервер працює без перезавантаження')} data-res="uptime">
          <Icon d={ICONS.uptime} />
          {formatUptime(stats.uptime)}
        </span>
      )}
    </>
  );
}

// The monitor off everywhere; the settings window turns it on again.
function turnOff(): void {
  settingsStore.getState().set({ resourceMonitor: false });
  dialogActions.toast(tr("Монітор ресурсів вимкнено. Увімкнути — Налаштування → Термінал → З'єднання"));
}

function ResourcePanel({ view, stats, host }: { view: ResourceView; stats: ResourceStats; host: HostRow }) {
  const [one, five, fifteen] = [0, 1, 2].map((i) => formatLoad(stats.load[i] ?? null));
  return (
    <div className="res-panel" role="dialog" aria-label={tr('Ресурси сервера')} data-resource-panel>
      <div className="res-panel-head">{`${tr('Ресурси сервера')} · ${host.name}`}</div>
      <div className="res-panel-note">
        {view.status === 'stale' ? tr('Сервер не відповідає — показано останні значення.') : tr('Оновлюється кожні 3 секунди, поки вкладку видно.')}
      </div>
      <div className="res-row" data-res-row="cpu">
        <div className="res-row-name">{tr('Процесор')}</div>
        <div className="res-row-body">
          <span className={`res-${levelOf(stats.cpu)}`}>{percent(stats.cpu)}</span>
          <span>{tr('ядер: {0}', stats.cpus)}</span>
          <span>{tr('навантаження {0} / {1} / {2} (1 / 5 / 15 хв)', one, five, fifteen)}</span>
        </div>
      </div>
      <div className="res-row" data-res-row="mem">
        <div className="res-row-name">{tr("Пам'ять")}</div>
        <div className="res-row-body">
          <span>{`${formatSize(stats.memUsed)} / ${formatSize(stats.memTotal)}`}</span>
          <span className={`res-${levelOf(stats.memPct)}`}>{percent(stats.memPct)}</span>
          <Bar pct={stats.memPct} />
          {stats.swapTotal > 0 && <span>{tr('swap: {0} / {1}', formatSize(stats.swapUsed), formatSize(stats.swapTotal))}</span>}
        </div>
      </div>
      <div className="res-row" data-res-row="disks">
        <div className="res-row-name">{tr('Диски')}</div>
        <div className="res-row-body res-disks">
          {stats.disks.length === 0
            ? '—'
            : stats.disks.map((d) => (
                <div className="res-disk" key={d.mount} data-res-disk={d.mount}>
                  <span className="res-disk-mount">{d.mount}</span>
                  <span>{`${formatSize(d.used)} / ${formatSize(d.total)}`}</span>
                  <span className={`res-${levelOf(d.pct)}`}>{percent(d.pct)}</span>
                  <Bar pct={d.pct} />
                </div>
              ))}
        </div>
      </div>
      <div className="res-row" data-res-row="net">
        <div className="res-row-name">{tr('Мережа')}</div>
        <div className="res-row-body res-pre">{`↓ ${formatRate(stats.rx)}  ↑ ${formatRate(stats.tx)}`}</div>
      </div>
      <div className="res-row" data-res-row="uptime">
        <div className="res-row-name">{tr('Працює')}</div>
        <div className="res-row-body">{formatUptime(stats.uptime)}</div>
      </div>
      <div className="res-panel-foot">
        {tr("З /proc і df через це ж SSH-з'єднання — на сервері нічого не встановлено.")}
        <button type="button" className="res-panel-off" onClick={turnOff}>
          {tr('Вимкнути')}
        </button>
      </div>
    </div>
  );
}

/** Polls while the monitor is on and the connected tab is on screen; the view is kept per session. */
function useResourceView(tab: Tab, enabled: boolean): ResourceView {
  const onScreen = useTabs((s) => tabsOnScreen(s).includes(tab.id));
  const sessionId = tab.status === 'connected' && !tab.filesOnly ? tab.sessionId : undefined;
  const polling = enabled && onScreen && sessionId !== undefined;
  const [state, setState] = useState<{ sessionId?: string; view: ResourceView }>({ view: LOADING });
  const last = useRef(state);
  last.current = state;
  useEffect(() => {
    if (!polling || sessionId === undefined) return;
    // Coming back on screen keeps the figures; another session starts from nothing.
    const initial = last.current.sessionId === sessionId ? last.current.view : LOADING;
    setState({ sessionId, view: initial });
    return startResourcePoller({ sessionId, initial, onChange: (view) => setState({ sessionId, view }) });
  }, [polling, sessionId]);
  return state.sessionId === sessionId ? state.view : LOADING;
}

export function ResourceStrip({ tab, host }: { tab: Tab; host: HostRow }) {
  const enabled = useSettings((s) => s.resourceMonitor);
  const view = useResourceView(tab, enabled);
  // An element in state, so the width is followed from whichever form of the strip is drawn.
  const [root, setRoot] = useState<HTMLSpanElement | null>(null);
  const width = useBarWidth(root);
  const [open, setOpen] = useState(false);
  const stats = view.stats;
  const panelShown = open && stats !== null;

  useDismissOutside(panelShown, { inside: () => root, close: () => setOpen(false), escape: true, capture: true });

  const shown = enabled && tab.status === 'connected' && !!tab.sessionId && !tab.filesOnly;
  if (!shown) return null;
  if (!stats) {
    const text =
      view.status === 'nodata' ? tr('Ресурси: немає даних (не Linux)') : view.status === 'loading' ? tr('Ресурси…') : tr('Ресурси: сервер не відповідає');
    return (
      <span
        ref={setRoot}
        className="res-strip res-strip-empty"
        data-resource-strip
        data-status={view.status}
        title={view.status === 'nodata' ? tr('Монітор ресурсів читає /proc — він є лише на Linux') : undefined}
      >
        {text}
      </span>
    );
  }
  const stale = view.status === 'stale';
  return (
    <span ref={setRoot} className="res-root" data-resource-strip data-status={view.status}>
      <button
        type="button"
        className={stale ? 'res-strip res-stale' : 'res-strip'}
        aria-label={tr('Ресурси сервера')}
        aria-expanded={panelShown}
        title={stale ? tr('Сервер не відповідає — показано останні значення') : tr('Ресурси сервера — подробиці')}
        onClick={() => setOpen((o) => !o)}
      >
        <StripFigures stats={stats} width={width} />
      </button>
      {panelShown && <ResourcePanel view={view} stats={stats} host={host} />}
    </span>
  );
}
