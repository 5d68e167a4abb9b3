// Putting a chosen snippet into the active terminal: fill its placeholders, ask before a
// multi-line paste the shell would run line by line, paste without running.
import { teamIdOf } from '../hosts/sections';
import { tr } from '../i18n/tr';
import { catalogueStore, hostById } from '../stores/catalogue';
import { dialogActions } from '../stores/dialogs';
import { tabStore } from '../stores/tabStore';
import { insertNeedsConfirm, insertQuestion } from './guards';
import { terminalRegistry, type TerminalHandle } from './registry';
import { fillSnippet, pasteText, type AskFields, type SnippetLike, type VariableLike } from '../snippets/placeholders';

/** The fill prompt in the page's prompt queue. */
export const askFields: AskFields = (req) =>
  dialogActions.ask('fields', {
    title: req.title,
    message: tr('Значення змінних сніпета'),
    fields: req.fields,
    confirmLabel: tr('Підставити'),
    preview: req.preview,
  });

/** The active tab's terminal while it is connected, with the team of its host. */
export function connectedTarget(): { handle: TerminalHandle; team: string | null } | null {
  const s = tabStore.getState();
  const tab = s.tabs.find((t) => t.id === s.activeTabId);
  const handle = tab && tab.status === 'connected' ? terminalRegistry.get(tab.id) : undefined;
  if (!tab || !handle) return null;
  const host = hostById(catalogueStore.getState(), tab.hostId);
  return { handle, team: host ? teamIdOf(host) : null };
}

function variables(): VariableLike[] {
  return catalogueStore.getState().variables;
}

/** The picker's choice. Without a connected tab the snippets dialog opens instead. */
export async function insertSnippet(snippet: SnippetLike): Promise<void> {
  const target = connectedTarget();
  dialogActions.setSnippetPicker(false);
  if (!target) {
    dialogActions.openSnippets();
    return;
  }
  const { handle, team } = target;
  const filled = await fillSnippet(snippet, team, variables(), askFields);
  if (filled === null) {
    handle.focus();
    return;
  }
  const { text, multiLine } = pasteText(filled);
  if (multiLine && insertNeedsConfirm(text, handle.safePaste, handle.guarded)) {
    const ok = await dialogActions.ask('confirm', { ...insertQuestion(), focusCancel: true });
    if (!ok) {
      handle.focus();
      return;
    }
  }
  await handle.paste(text);
  handle.focus();
}

/** For running on many hosts: filled in the snippet's own team's scope. */
export function fillForMultiExec(snippet: SnippetLike): Promise<string | null> {
  return fillSnippet(snippet, null, variables(), askFields);
}
