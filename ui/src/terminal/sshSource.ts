// The session source of SSH tabs: opens the session through the connect loop (which asks the
// user what the connection needs), turns the session's events into terminal text and store
// changes, and names the lines written when the session ends.
import { agentPortDetector, noteAgentOutput } from '../agents/activity';
import { dropAgentForwards, noteAgentPorts } from '../agents/agentPorts';
import { notifyAgentState } from '../agents/agentNotice';
import { api, type OutputSink } from '../api/api';
import type { Target } from '../api/records';
import { answerAuthPrompt, bannerText, runConnectLoop } from '../hosts/connectLoop';
import { tr } from '../i18n/tr';
import type { AgentState, HostRow } from '../api/records';
import { catalogueActions, catalogueStore, hostById } from '../stores/catalogue';
import { tabActions, tabStore } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';
import { autoStartTunnels } from '../tunnels/tunnelActions';
import { FilesHintWatch } from './filesHint';
import { ConnectStop, type SessionCallbacks, type SessionSource } from './sources';
import { errorLine, infoLine } from './statusLines';

/** The line that opens every connect of the tab. */
export function connectingLines(host: HostRow, tab: Pick<Tab, 'container'>, jumpName: string | null): string[] {
  const lines = [
    jumpName !== null
      ? tr('Підключення до {0}@{1}:{2} через {3}…', host.username, host.hostname, host.port, jumpName)
      : tr('Підключення до {0}@{1}:{2}…', host.username, host.hostname, host.port),
  ];
  const c = tab.container;
  if (c) lines.push(c.engine === 'kubectl' ? tr('Под {0} ({1})…', c.name, c.namespace || 'default') : tr('Контейнер {0}…', c.name));
  return lines;
}

function agentEvent(tab: Tab, raw: unknown): void {
  if (!raw || typeof raw !== 'object') return;
  const s = raw as Record<string, unknown>;
  const name = typeof s.name === 'string' && s.name !== '' ? s.name : (tab.attachName ?? '');
  if (name === '' || typeof s.state !== 'string') return;
  const state: AgentState = { name, state: s.state, at: typeof s.at === 'number' ? s.at : 0 };
  if (typeof s.message === 'string') state.message = s.message;
  if (typeof s.kind === 'string') state.kind = s.kind;
  const before = tabActions.setAgentState(tab.hostId, state);
  notifyAgentState(tab.hostId, before, state);
}

// An agent tab's output says the agent is busy, for the agents view, and names the ports its
// programs serve on the server.
function agentOutput(tab: Tab, output: OutputSink): OutputSink {
  if (!tab.agent) return output;
  agentPortDetector(tab.id).restart();
  const decoder = new TextDecoder();
  return {
    data: (bytes, ack) => {
      noteAgentOutput(tab.id);
      noteAgentPorts(tab.id, decoder.decode(bytes, { stream: true }));
      output.data(bytes, ack);
    },
    failed: (why) => output.failed(why),
  };
}

const hintWatches = new Map<string, FilesHintWatch>();

// Every tab has an id of its own, so a closed tab's watch would otherwise stay for good.
tabStore.subscribe((s, before) => {
  if (s.tabs === before.tabs || hintWatches.size === 0) return;
  const open = new Set(s.tabs.map((t) => t.id));
  for (const [tabId, watch] of hintWatches) {
    if (open.has(tabId)) continue;
    watch.stop();
    hintWatches.delete(tabId);
  }
});

/** For tests: how many tabs' first output is followed. */
export const __filesHintWatches = () => hintWatches.size;

// Each open of a tab follows its own session's first output and starts with no hint shown; the
// watch of the open before it stops. Words that end a session at once still leave the hint.
function filesHintWatch(tabId: string): FilesHintWatch {
  hintWatches.get(tabId)?.stop();
  const tab = () => tabStore.getState().tabs.find((t) => t.id === tabId);
  if (tab()?.filesHint === true) tabActions.updateTab(tabId, { filesHint: undefined });
  const watch = new FilesHintWatch({
    show: (bySilence) => {
      const t = tab();
      if (!t || hintWatches.get(tabId) !== watch || t.filesOnly || (bySilence && t.status !== 'connected')) return;
      // A hint the user put away stays away for the tab.
      if (t.filesHint === undefined) tabActions.updateTab(tabId, { filesHint: true });
    },
    hide: () => {
      if (hintWatches.get(tabId) === watch && tab()?.filesHint === true) tabActions.updateTab(tabId, { filesHint: undefined });
    },
  });
  hintWatches.set(tabId, watch);
  return watch;
}

function hintOutput(watch: FilesHintWatch | null, output: OutputSink): OutputSink {
  if (!watch) return output;
  return {
    data: (bytes, ack) => {
      watch.output(bytes);
      output.data(bytes, ack);
    },
    failed: (why) => output.failed(why),
  };
}

/** What one session's event channel does with each event. */
export function sessionEventHandler(host: HostRow, tab: Tab, callbacks: SessionCallbacks) {
  return (m: unknown) => {
    if (!m || typeof m !== 'object') return;
    const e = m as Record<string, unknown>;
    switch (e.type) {
      case 'auth_prompt':
        void answerAuthPrompt(host, e);
        break;
      case 'banner':
        callbacks.print(bannerText(typeof e.text === 'string' ? e.text : ''));
        break;
      case 'closed':
        callbacks.onClosed({ exitStatus: typeof e.exit_status === 'number' ? e.exit_status : null });
        break;
      case 'agent_state':
        agentEvent(tab, e.state);
        break;
      case 'agent_sessions':
        if (Array.isArray(e.names)) tabActions.setAgentSessions(tab.hostId, e.names.filter((x): x is string => typeof x === 'string'));
        break;
    }
  };
}

export const sshSource: SessionSource = {
  reconnects: true,
  async open({ tab, cols, rows, abandoned }, callbacks) {
    const state = catalogueStore.getState();
    const host = hostById(state, tab.hostId);
    if (!host) throw { kind: 'not_found', what: 'хост' };
    const jump = host.jump_host_id ? hostById(state, host.jump_host_id) : undefined;
    for (const line of connectingLines(host, tab, jump?.name ?? null)) callbacks.print(infoLine(line));
    const filesOnly = !tab.container && (!!host.sftp_only || !!tab.filesOnly);
    // The new session's attach script says again whether its tool is there.
    if (tab.attachMissing) tabActions.updateTab(tab.id, { attachMissing: undefined });
    const onEvent = sessionEventHandler(host, tab, callbacks);
    const hint = filesOnly ? null : filesHintWatch(tab.id);
    const output = hintOutput(hint, agentOutput(tab, callbacks.output));
    const outcome = await runConnectLoop({
      host,
      abandoned,
      attempt: (secret, remember) =>
        api.connect(
          host.id,
          cols,
          rows,
          secret,
          remember,
          tab.attachName ?? null,
          filesOnly,
          (tab.container ?? null) as Target | null,
          tab.agent ?? null,
          output,
          onEvent,
        ),
    });
    switch (outcome.kind) {
      case 'connected':
        // The host's saved-secret mark may have changed.
        if (outcome.secret !== null && outcome.remember) void catalogueActions.refreshQuiet().catch(() => undefined);
        if (filesOnly) {
          callbacks.print(infoLine(tr('Підключено: лише файли (SFTP), без терміналу.')));
          tabActions.updateTab(tab.id, { sftpOpen: true, filesOnly: true, filesHint: undefined });
        } else {
          dropAgentForwards(tab.id);
          // A container's shell may well be quiet; only a login shell's silence says something.
          if (!tab.container) hint?.connected();
          // The host's tunnels that open with it sign in with what the user just typed.
          void autoStartTunnels(host.id, outcome.secret).catch(() => undefined);
        }
        return outcome.value;
      case 'stopped':
        hint?.stop();
        throw new ConnectStop(outcome.text, outcome.after);
      case 'failed':
        hint?.stop();
        throw outcome.error;
      case 'abandoned':
        throw new ConnectStop('');
    }
  },
  write: (sessionId, data) => api.write(sessionId, data, 'ssh'),
  resize: (sessionId, cols, rows) => api.resize(sessionId, cols, rows, 'ssh'),
  close: (sessionId) => api.close(sessionId, 'ssh'),
  closedLine(exitStatus, reconnecting) {
    if (reconnecting) return errorLine(tr("Зв'язок із сервером втрачено."));
    return infoLine(exitStatus === null ? tr("З'єднання закрито") : tr("З'єднання закрито (код {0})", exitStatus));
  },
};
