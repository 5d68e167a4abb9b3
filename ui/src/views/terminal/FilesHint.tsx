// The hint over an SSH terminal whose account seems to allow file transfers only, with the way
// to open the same tab as files only.
import { tr } from '../../i18n/tr';
import { dialogActions } from '../../stores/dialogs';
import { tabActions, tabStore } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { closeSession } from '../../stores/liveSessions';

/** Opens the tab again as files only; the session it had goes. */
export function reopenFilesOnly(tabId: string): void {
  const tab = tabStore.getState().tabs.find((t) => t.id === tabId);
  if (!tab) return;
  const sessionId = tab.sessionId;
  if (sessionId) void closeSession(sessionId).catch(() => undefined);
  tabActions.updateTab(tabId, { filesOnly: true, filesHint: undefined, sessionId: undefined, attempt: tab.attempt + 1 });
  dialogActions.toast(tr('Щоб цей хост завжди відкривався так — у вікні хоста → «Підключення» увімкніть «Лише файли (SFTP)».'));
}

export function FilesHint({ tab }: { tab: Tab }) {
  return (
    <div className="term-files-hint" role="status" data-files-hint>
      <span className="term-files-hint-text">{tr('Схоже, цей акаунт дозволяє лише передавати файли.')}</span>
      <button type="button" className="term-bar-button term-bar-primary" data-files-only-open onClick={() => reopenFilesOnly(tab.id)}>
        {tr('Відкрити лише файли')}
      </button>
      <button type="button" className="term-bar-button" onClick={() => tabActions.updateTab(tab.id, { filesHint: false })}>
        {tr('Сховати')}
      </button>
    </div>
  );
}
