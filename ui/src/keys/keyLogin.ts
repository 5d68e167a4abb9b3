// Putting a public key on a server through an open tab: the keys section's install flow, and the
// terminal tab's offer to switch a password host to the program's own key.
import { api } from '../api/api';
import { errorText } from '../api/errors';
import type { HostRow, SshKeyRow } from '../api/records';
import { canEdit, teamIdOf, teamsView, type TeamInfo } from '../hosts/sections';
import { tr } from '../i18n/tr';
import { catalogueActions, catalogueStore } from '../stores/catalogue';
import { dialogActions } from '../stores/dialogs';
import { tabStore } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';
import { installTargets, keyLabel } from './keyLabels';

/** Installs `key` on a server the user picks among the connected SSH tabs. */
export async function installKey(key: SshKeyRow): Promise<void> {
  const targets = installTargets(tabStore.getState().tabs, catalogueStore.getState().hosts);
  if (targets.length === 0) {
    dialogActions.toast(tr('Спершу підключіться до сервера — ключ додається через відкриту вкладку'), 'error');
    return;
  }
  const label = keyLabel(key);
  const chosen = await dialogActions.ask('choose', {
    title: tr('Додати ключ «{0}» на сервер', label),
    message: tr('Відкритий ключ буде дописано в ~/.ssh/authorized_keys на сервері. Приватний ключ лишається на цьому ПК.'),
    options: targets.map((t) => ({ value: t.host.id, label: t.host.name, hint: `${t.host.username}@${t.host.hostname}` })),
  });
  const target = targets.find((t) => t.host.id === chosen);
  if (!target) return;
  const { host, sessionId } = target;
  try {
    // A key without a passphrase can take over the host's login at once.
    if (!key.encrypted && host.auth_type !== 'key') {
      const how = await dialogActions.ask('choose', {
        title: tr('Входити на «{0}» цим ключем?', host.name),
        options: [
          { value: 'enable', label: tr('Додати й входити ключем'), hint: tr('Zarn перевірить вхід і прибере збережений пароль') },
          { value: 'add', label: tr('Лише додати'), hint: tr('Вхід хоста не зміниться') },
        ],
      });
      if (how === null) return;
      if (how === 'enable') {
        await api.keyEnableForHost(sessionId, host.id, key.path);
        await catalogueActions.load();
        dialogActions.toast(tr('Готово: «{0}» тепер входить ключем {1}', host.name, label));
        return;
      }
    }
    const added = await api.sshKeyInstall(sessionId, key.path);
    dialogActions.toast(
      added
        ? tr('Ключ додано на «{0}». Щоб входити ним — у вікні хоста виберіть «Приватний ключ» і цей файл.', host.name)
        : tr('На «{0}» цей ключ уже був', host.name),
    );
  } catch (e) {
    dialogActions.toast(errorText(e), 'error');
  }
}

/** Local storage: the ids of the hosts whose key-login offer the user closed. */
export const KEY_OFFER_DISMISSED_KEY = 'zarn-key-offer-dismissed';

/** The stored text as it is, empty when it cannot be read. */
export function storedKeyOffers(): string {
  try {
    return localStorage.getItem(KEY_OFFER_DISMISSED_KEY) ?? '';
  } catch {
    return '';
  }
}

/** The host ids of a stored list; anything damaged counts as none. */
export function parseKeyOffers(stored: string): string[] {
  try {
    const list: unknown = JSON.parse(stored || '[]');
    return Array.isArray(list) ? list.filter((id): id is string => typeof id === 'string') : [];
  } catch {
    return [];
  }
}

export function dismissedKeyOffers(): string[] {
  return parseKeyOffers(storedKeyOffers());
}

const offerListeners = new Set<() => void>();

/** Every tab of the host hears of a dismissal at once. */
export function subscribeKeyOffers(listener: () => void): () => void {
  offerListeners.add(listener);
  return () => offerListeners.delete(listener);
}

export function dismissKeyOffer(hostId: string): void {
  const list = dismissedKeyOffers();
  if (list.includes(hostId)) return;
  try {
    localStorage.setItem(KEY_OFFER_DISMISSED_KEY, JSON.stringify([...list, hostId]));
  } catch {
    // the offer simply comes back next time
  }
  offerListeners.forEach((l) => l());
}

/** Whether a tab offers to switch its password host to key login. */
export function offersKeyLogin(tab: Tab, host: HostRow | undefined, dismissed: readonly string[], teams: readonly TeamInfo[] = teamsView()): boolean {
  if (!host || host.kind !== 'ssh' || host.auth_type !== 'password') return false;
  if (tab.status !== 'connected' || !tab.sessionId) return false;
  return canEdit(teamIdOf(host), teams) && !dismissed.includes(host.id);
}

/** Asks, then installs the program's own key through the session and switches the host to it. */
export async function enableKeyLogin(sessionId: string, host: HostRow): Promise<void> {
  const yes = await dialogActions.ask('confirm', {
    title: tr('Входити без пароля?'),
    message: tr(
      'Zarn додасть свій ключ на {0} (у ~/.ssh/authorized_keys), перевірить вхід за ключем і переключить хост на нього. Збережений пароль для цього хоста буде видалено.',
      host.name,
    ),
    confirmLabel: tr('Увімкнути'),
  });
  if (!yes) return;
  try {
    await api.keyEnableForHost(sessionId, host.id);
    await catalogueActions.load();
    dialogActions.toast(tr('Готово — далі вхід без пароля'));
  } catch (e) {
    dialogActions.toast(errorText(e), 'error');
  }
}
