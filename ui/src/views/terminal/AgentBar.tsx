// The agent chip of an agent tab's bar: the agent, the tmux or screen session it lives in, and
// the install commands of what the server lacks for it.
import { agentBadge, agentDisplayName, agentSpec } from '../../agents/agents';
import { insertInstallCommand } from '../../terminal/insertInstallCommand';
import type { HostRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import { hostAgent, type Tab } from '../../stores/tabs';
import { agentAttachTool } from '../../terminal/attachTool';

/** Whether the host's last detection found no program of its agent (a custom command is never
 * looked for). */
export function agentProgramMissing(host: HostRow): boolean {
  const agent = hostAgent(host);
  const seen = host.ai_seen as { tools?: unknown } | null | undefined;
  if (!agentSpec(agent) || !seen || !Array.isArray(seen.tools)) return false;
  return !seen.tools.includes(agent);
}

export function AgentChip({ tab, host }: { tab: Tab; host: HostRow }) {
  const agent = hostAgent(host);
  if (!agent || !tab.agent || tab.status !== 'connected') return null;
  const tool = agentAttachTool(host);
  const name = tab.attachName ?? '';
  const install = (what: string) => void insertInstallCommand(host.id, what, tab.id);
  const where = tab.attachMissing
    ? tr("На сервері немає {0}: агент працює просто в shell і не переживе обрив зв'язку", tool)
    : tr("Агент живе в сесії {0} «{1}» на сервері: обрив зв'язку чи закриття Zarn його не перериває — Zarn повернеться в ту саму сесію", tool, name);
  return (
    <>
      <span className="term-status-item term-agent-badge" data-agent-chip={agent} title={tr('AI-агент: {0}', agentDisplayName(agent))}>
        {agentBadge(agent)}
      </span>
      <span className="term-status-item" title={where}>
        {tab.attachMissing ? tr('без {0}', tool) : `${tool} · ${name}`}
      </span>
      {agentProgramMissing(host) && (
        <button type="button" className="term-bar-button" onClick={() => install(agent)}>
          {tr('Немає {0} — встановити', agentDisplayName(agent))}
        </button>
      )}
      {/* The program hands out install commands for tmux and the agents only. */}
      {tab.attachMissing && tool === 'tmux' && (
        <button type="button" className="term-bar-button" onClick={() => install(tool)}>
          {tr('Встановити {0}', tool)}
        </button>
      )}
    </>
  );
}
