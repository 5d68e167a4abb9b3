// Types the install command of a missing tool into a terminal of its host, for the user to read
// and run: the command is shown first, and it never gets an Enter.
import { api } from '../api/api';
import { errorText } from '../api/errors';
import { tr } from '../i18n/tr';
import { catalogueStore, hostById } from '../stores/catalogue';
import { dialogActions } from '../stores/dialogs';
import { tabActions, tabStore } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';
import { hasControlChars } from './guards';
import { terminalRegistry } from './registry';
import { sessionWrites } from './session';

/** The tab to type into: the given one while it is connected, else the host's first plain
 * terminal (no agent, no container, not files only). */
export function installTarget(tabs: readonly Tab[], hostId: string, tabId?: string): Tab | null {
  const given = tabId === undefined ? undefined : tabs.find((t) => t.id === tabId);
  if (given && given.status === 'connected' && given.sessionId) return given;
  return tabs.find((t) => t.hostId === hostId && t.status === 'connected' && !!t.sessionId && !t.agent && !t.container && !t.filesOnly) ?? null;
}

// A download piped straight into a shell, with or without sudo in front of it.
const PIPED_SCRIPT = /\b(?:curl|wget)\b[^|;&]*\|\s*(?:sudo\s+(?:-\S+\s+)*)?(?:ba|da|z|k)?sh\b/;

/** Whether the command fetches a script from the internet and runs it at once. */
export function runsDownloadedScript(command: string): boolean {
  return PIPED_SCRIPT.test(command);
}

export async function insertInstallCommand(hostId: string, tool: string, tabId?: string): Promise<void> {
  let command: unknown;
  try {
    command = await api.aiInstallCommand(hostId, tool);
  } catch (e) {
    dialogActions.toast(errorText(e), 'error');
    return;
  }
  // A line end would run it without the user.
  if (typeof command !== 'string' || command.trim() === '' || hasControlChars(command)) {
    dialogActions.toast(tr('Команда встановлення містить керівні символи — її не надруковано'), 'error');
    return;
  }
  const script = runsDownloadedScript(command);
  const name = hostById(catalogueStore.getState(), hostId)?.name ?? '';
  const typedNow = installTarget(tabStore.getState().tabs, hostId, tabId) !== null;
  const yes = await dialogActions.ask('confirm', {
    title: tr('Надрукувати команду встановлення?'),
    message: typedNow
      ? tr('Zarn надрукує цю команду в терміналі «{0}». Enter натискаєте ви — спершу перевірте її.', name)
      : tr('Zarn відкриє нову вкладку «{0}» і надрукує там цю команду. Enter натискаєте ви — спершу перевірте її.', name),
    code: command,
    note: script ? tr('Завантажує й одразу виконує скрипт з інтернету') : undefined,
    confirmLabel: tr('Надрукувати'),
    danger: script,
    focusCancel: script,
  });
  if (!yes) return;
  // The tabs may have changed while the question was open.
  const target = installTarget(tabStore.getState().tabs, hostId, tabId);
  if (!target?.sessionId) {
    tabActions.openHostTab(hostId, { agent: false, typeOnConnect: command });
    return;
  }
  void sessionWrites.write(target.sessionId, command);
  tabActions.setActive(target.id);
  terminalRegistry.get(target.id)?.focus();
}
