// The agents dashboard: every agent session of every host with its state, and the way into it;
// the tab bar's button that opens it and counts the agents waiting for the user; Ctrl+Shift+G.
import { useEffect, useState } from 'react';
import type { HostRow } from '../../api/records';
import { agentOutputAt } from '../../agents/activity';
import { agentBadge, agentDisplayName, ageText, dashboardRows, STATUS_LABELS, waitingCount, type DashboardRow } from '../../agents/agents';
import { tr } from '../../i18n/tr';
import { useCatalogue } from '../../stores/catalogue';
import { dialogActions, dialogStore, useDialogs } from '../../stores/dialogs';
import { tabActions, useTabs } from '../../stores/tabStore';
import { hostAgent } from '../../stores/tabs';
import { Button } from '../dialogs/controls';
import { DialogFrame } from '../dialogs/DialogFrame';
import './agents.css';

const REDRAW_MS = 1000;

const ACTION_LABELS: Record<DashboardRow['action'], string> = {
  go: 'Перейти',
  attach: 'Приєднатися',
  connect: 'Підключити',
  start: 'Запустити',
};

function toggleDashboard(): void {
  dialogActions.setAgentsOpen(!dialogStore.getState().agentsOpen);
}

function AgentIcon() {
  return (
    <svg width={14} height={14} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <rect x="2.5" y="4.5" width="11" height="8.5" rx="2" />
      <path d="M8 4.5V2M6 8.2h.01M10 8.2h.01M6 10.8h4" />
    </svg>
  );
}

// Whether a host list has a host with an agent, found once per list: the button's selector
// runs on every change of the store.
const agentLists = new WeakMap<readonly HostRow[], boolean>();
function anyAgentIn(hosts: readonly HostRow[]): boolean {
  let any = agentLists.get(hosts);
  if (any === undefined) {
    any = hosts.some((h) => hostAgent(h) !== null);
    agentLists.set(hosts, any);
  }
  return any;
}

/** The tab bar's button, shown once some host has an agent. */
export function AgentsButton() {
  const anyAgent = useCatalogue((s) => anyAgentIn(s.hosts));
  const waiting = useTabs((s) => waitingCount(s.tabs, s.agents));
  if (!anyAgent) return null;
  const title = waiting > 0 ? tr('Агенти: {0} чекає на вас (Ctrl+Shift+G)', waiting) : tr('Агенти (Ctrl+Shift+G)');
  return (
    <button type="button" className={`strip-button ag-button${waiting > 0 ? ' strip-warn' : ''}`} title={title} data-agents-button onClick={toggleDashboard}>
      <AgentIcon />
      {waiting > 0 && <span className="ag-count">{waiting}</span>}
      <span>{tr('Агенти')}</span>
    </button>
  );
}

function open(row: DashboardRow): void {
  dialogActions.setAgentsOpen(false);
  if (row.action === 'go' && row.tab) tabActions.setActive(row.tab.id);
  else tabActions.openHostTab(row.host.id, row.session ? { agent: true, attachName: row.session } : { agent: true });
}

function Row({ row, nowSeconds }: { row: DashboardRow; nowSeconds: number }) {
  const message = row.hook?.message ?? '';
  return (
    <div className="ag-row" role="row" data-agent-row={row.session ?? row.host.id} data-status={row.status}>
      <span className="ag-host" role="cell">
        <span className="ag-dot" style={{ background: row.host.color }} />
        <span className="ag-host-name">{row.host.name}</span>
      </span>
      <span className="ag-session" role="cell">
        {row.session ?? '—'}
      </span>
      <span className="ag-badge" role="cell" title={tr('AI-агент: {0}', agentDisplayName(row.agent))}>
        {agentBadge(row.agent)}
      </span>
      <span className={`ag-status ag-status-${row.status}`} role="cell">
        {tr(STATUS_LABELS[row.status])}
      </span>
      <span className="ag-message" role="cell" title={message || undefined}>
        {message}
      </span>
      <span className="ag-age" role="cell">
        {row.hook ? ageText(row.hook.at, nowSeconds) : ''}
      </span>
      <span role="cell">
        <Button size="sm" variant={row.action === 'go' ? 'secondary' : 'primary'} onClick={() => open(row)}>
          {tr(ACTION_LABELS[row.action])}
        </Button>
      </span>
    </div>
  );
}

export function AgentsDashboard() {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), REDRAW_MS);
    return () => clearInterval(timer);
  }, []);
  const hosts = useCatalogue((s) => s.hosts);
  const tabs = useTabs((s) => s.tabs);
  const agents = useTabs((s) => s.agents);
  const rows = dashboardRows(hosts, tabs, agents, agentOutputAt, now);
  const nowSeconds = Math.floor(now / 1000);
  return (
    <DialogFrame title={tr('Агенти')} width={760} onClose={() => dialogActions.setAgentsOpen(false)}>
      <p className="ag-hint">
        {tr(
          'Стан Claude Code — з його хуків (вікно хоста → «AI-агент» → «Сповіщення від Claude Code»); інші агенти — за активністю виводу. Сесії без вкладки працюють на сервері далі — до них можна приєднатися.',
        )}
      </p>
      {rows.length === 0 ? (
        <p className="ag-empty">{tr('Жоден хост ще не має агента — вікно хоста → «AI-агент»')}</p>
      ) : (
        <div className="ag-table" role="table" aria-label={tr('Агенти')}>
          {rows.map((row) => (
            <Row key={`${row.host.id}\u0000${row.session ?? ''}`} row={row} nowSeconds={nowSeconds} />
          ))}
        </div>
      )}
    </DialogFrame>
  );
}

/** Mounted always; the dashboard shows while the store says it is open. */
export function AgentsDashboardHost() {
  const shown = useDialogs((s) => s.agentsOpen);
  return shown ? <AgentsDashboard /> : null;
}
