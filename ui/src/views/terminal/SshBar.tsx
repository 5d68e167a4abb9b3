// The bar under an SSH tab's terminal, in its order: the assistant's switch, the attach chip (the
// tmux or screen session the shell lives in), the agent chip, the chips of the ports an agent
// tab's programs serve, the connection chip and the chips every bar has. While the assistant is
// open on a connected tab, its panel stands in place of the chips.
import { useState } from 'react';
import { closeAgentPort, openAgentPort } from '../../agents/agentPorts';
import { shownPorts } from '../../agents/portDetector';
import type { HostRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import { hostAgent, type Tab, type TabPort } from '../../stores/tabs';
import { AgentChip } from './AgentBar';
import { AiPanel, AiSwitch } from './AiPanel';
import { attachToolOf } from '../../terminal/attachTool';
import { CommonChips } from './CommonChips';
import { ConnChip } from './ConnChip';
import { ResourceStrip } from './ResourceStrip';
import { setSuggest, suggestOn } from '../../terminal/suggestWiring';

function agentTab(tab: Tab, host: HostRow): boolean {
  return !!tab.agent && hostAgent(host) !== null;
}

// A container's shell and a files-only tab never run in a tmux or screen session.
function attachTab(tab: Tab, host: HostRow): boolean {
  return attachToolOf(host) !== null && !tab.agent && !tab.container && !tab.filesOnly;
}

/** Whether the tab has a bar: every SSH terminal; a files-only tab shows its file panel alone. */
export function sshBarShown(tab: Tab, host: HostRow | undefined): boolean {
  return host?.kind === 'ssh' && !tab.filesOnly;
}

function AttachChip({ tab, host }: { tab: Tab; host: HostRow }) {
  const tool = attachToolOf(host);
  // Without the tool on the server the shell is a plain one that ends with the connection.
  if (!tool || !attachTab(tab, host) || tab.status !== 'connected' || tab.attachMissing) return null;
  const name = tab.attachName ?? 'zarn';
  return (
    <span className="term-status-item" data-attach-chip title={tr("Сесія {0} «{1}» живе на сервері: обрив зв'язку чи закриття Zarn її не перериває. Завершити назовсім — exit.", tool, name)}>
      {`${tool} · ${name}`}
    </span>
  );
}

// As an address is written with its port.
function shownHost(host: string): string {
  return host === '::1' ? '[::1]' : host;
}

function PortChip({ tabId, entry }: { tabId: string; entry: TabPort }) {
  const [opening, setOpening] = useState(false);
  const title =
    entry.local !== undefined
      ? tr("Тунель: localhost:{0} на цьому комп'ютері → {1}:{2} на сервері. Клік — відкрити в браузері", entry.local, shownHost(entry.host), entry.port)
      : tr("На сервері щось слухає {0}:{1}. Клік — тунель через це з'єднання й відкрити в браузері", shownHost(entry.host), entry.port);
  const open = () => {
    setOpening(true);
    void openAgentPort(tabId, entry.port).finally(() => setOpening(false));
  };
  return (
    <span className="term-port-chip" data-agent-port={entry.port} data-open={entry.local !== undefined ? '' : undefined}>
      <button type="button" className="term-port-open" title={title} disabled={opening} onClick={open}>
        {`${shownHost(entry.host)}:${entry.port}`}
      </button>
      <button type="button" className="term-port-close" title={tr('Закрити')} aria-label={tr('Закрити')} onClick={() => closeAgentPort(tabId, entry.port)}>
        ×
      </button>
    </span>
  );
}

function AgentPortChips({ tab, host }: { tab: Tab; host: HostRow }) {
  if (!agentTab(tab, host) || tab.status !== 'connected' || !tab.sessionId) return null;
  return (
    <>
      {shownPorts(tab.ports).map((p) => (
        <PortChip key={p.port} tabId={tab.id} entry={p} />
      ))}
    </>
  );
}

// The tab's own switch of the command-line suggestions.
function SuggestSwitch({ tab }: { tab: Tab }) {
  const on = suggestOn(tab);
  return (
    <button
      type="button"
      className={on ? 'term-chip-button term-chip-on' : 'term-chip-button'}
      data-suggest-switch
      role="switch"
      aria-checked={on}
      title={tr('Підказки в цій вкладці: список над рядком (історія, теки, команди, сніпети). → — перша, ↓ — вибрати зі списку, Esc ховає. Tab — спершу shell; не доповнив — у список, ще Tab — до наступного розділювача')}
      onClick={() => setSuggest(tab.id, !on)}
    >
      {tr('Підказки')}
    </button>
  );
}

export function SshBar({ tab, host }: { tab: Tab; host: HostRow }) {
  if (tab.aiOpen && tab.status === 'connected')
    return (
      <div className="term-status-bar" data-kind="ssh">
        <AiSwitch tab={tab} />
        <AiPanel tab={tab} host={host} />
      </div>
    );
  return (
    <div className="term-status-bar" data-kind="ssh">
      <AiSwitch tab={tab} />
      <ResourceStrip tab={tab} host={host} />
      <AttachChip tab={tab} host={host} />
      <AgentChip tab={tab} host={host} />
      <AgentPortChips tab={tab} host={host} />
      <ConnChip tab={tab} />
      <CommonChips tab={tab} host={host} />
      <SuggestSwitch tab={tab} />
      <span className="term-status-fill" />
    </div>
  );
}
