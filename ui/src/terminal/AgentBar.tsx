// The bar under an agent tab's terminal: the agent, the tmux or screen session it lives in, and
// the install commands of what the server lacks for it.
import { agentBadge, agentDisplayName, agentSpec } from '../agents/agents';
import { insertInstallCommand } from '../agents/install';
import type { HostRow } from '../api/records';
import { tr } from '../i18n/tr';
import { hostAgent, type Tab } from '../stores/tabs';

/** The tool that keeps the agent's session: the host's own choice, else tmux. */
export function agentAttachTool(host: HostRow): string {
  return host.attach === 'screen' || host.attach === 'tmux' ? host.attach : 'tmux';
}

/** Whether the host's last detection found no program of its agent (a custom command is never
 * looked for). */
export function agentProgramMissing(host: HostRow): boolean {
  const agent = hostAgent(host);
  const seen = host.ai_seen as { tools?: unknown } | null | undefined;
  if (!agentSpec(agent) || !seen || !Array.isArray(seen.tools)) return false;
  return !seen.tools.includes(agent);
}

export function AgentBar({ tab, host }: { tab: Tab; host: HostRow }) {
  const agent = hostAgent(host);
  if (!agent || tab.status !== 'connected') return <div className="term-status-bar" data-kind="agent" />;
  const tool = agentAttachTool(host);
  const install = (what: string) => void insertInstallCommand(host.id, what, tab.id);
  // The program hands out install commands for tmux and the agents only.
  return (
    <div className="term-status-bar" data-kind="agent">
      <span className="term-status-item" title={tr('AI-агент: {0}', agentDisplayName(agent))}>
        {agentBadge(agent)}
      </span>
      <span className="term-status-item">{tab.attachMissing ? tr('без {0}', tool) : `${tool} · ${tab.attachName ?? ''}`}</span>
      <span className="term-status-fill" />
      {agentProgramMissing(host) && (
        <button type="button" className="term-bar-button" onClick={() => install(agent)}>
          {tr('Немає {0} — встановити', agentDisplayName(agent))}
        </button>
      )}
      {tab.attachMissing && tool === 'tmux' && (
        <button type="button" className="term-bar-button" onClick={() => install(tool)}>
          {tr('Встановити {0}', tool)}
        </button>
      )}
    </div>
  );
}
