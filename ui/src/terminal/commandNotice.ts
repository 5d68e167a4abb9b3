// The notice a tab gives when its command finished or waits for an answer while the user looks
// elsewhere: its texts, when it is wanted, and where it goes.
import { tr } from '../i18n/tr';
import { notifyAttention, type AttentionNotice } from '../stores/attention';
import { catalogueStore, hostById } from '../stores/catalogue';
import { settingsStore } from '../stores/settings';
import { tabStore } from '../stores/tabStore';
import type { RunEvent } from './commandTracker';

const COMMAND_CHARS = 60;
const QUESTION_CHARS = 100;

/** White space runs made one space; cut to `max` characters with "…" as the last one. */
export function shortenText(text: string, max: number): string {
  const chars = [...text.replace(/\s+/g, ' ').trim()];
  return chars.length <= max ? chars.join('') : chars.slice(0, max - 1).join('') + '…';
}

/** A duration rounded to whole seconds: "42 с", "3 хв 5 с", "2 год 10 хв". */
export function formatDuration(ms: number): string {
  const total = Math.round(Math.max(0, ms) / 1000);
  if (total < 60) return `${total} ${tr('с')}`;
  if (total < 3600) {
    const s = total % 60;
    return `${Math.floor(total / 60)} ${tr('хв')}` + (s ? ` ${s} ${tr('с')}` : '');
  }
  const m = Math.floor((total % 3600) / 60);
  return `${Math.floor(total / 3600)} ${tr('год')}` + (m ? ` ${m} ${tr('хв')}` : '');
}

/** Whether the event deserves a notice at all, by the preferences. */
export function runNoticeWanted(event: RunEvent, prefs: { notifyDone: boolean; notifyAfter: number }): boolean {
  if (!prefs.notifyDone) return false;
  if (event.type === 'done' && (event.interactive || event.ms < prefs.notifyAfter * 1000)) return false;
  return true;
}

export function runNotice(event: RunEvent, hostName: string): AttentionNotice {
  const command = shortenText(event.command, COMMAND_CHARS);
  if (event.type === 'waiting') {
    return { title: tr('«{0}» на {1} чекає на відповідь', command, hostName), body: shortenText(event.question, QUESTION_CHARS), kind: 'waiting' };
  }
  const took = formatDuration(event.ms);
  const title = tr('«{0}» на {1} завершено', command, hostName);
  if (event.code === null) return { title, body: tr('За {0}', took), kind: 'done' };
  if (event.code === 0) return { title, body: tr('Код 0 · {0}', took), kind: 'ok' };
  return { title, body: tr('Помилка: код {0} · {1}', event.code, took), kind: 'fail' };
}

/** Tells the user about a run of the tab, where they will see it. */
export function notifyCommand(tabId: string, event: RunEvent): void {
  if (!runNoticeWanted(event, settingsStore.getState())) return;
  const tab = tabStore.getState().tabs.find((t) => t.id === tabId);
  if (!tab || tab.status !== 'connected') return;
  const host = hostById(catalogueStore.getState(), tab.hostId);
  notifyAttention(tabId, runNotice(event, host?.name ?? '?'));
}
