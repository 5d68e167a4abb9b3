// The account card: who is signed in, sign-out (asking whether to keep the synced data), sign-out
// on every device; in guest mode the card that signs in with Google instead.
import { useState } from 'react';
import { api } from '../../../api/api';
import { asAppError, errorText } from '../../../api/errors';
import { tr, trAs } from '../../../i18n/tr';
import { catalogueActions } from '../../../stores/catalogue';
import { dialogActions } from '../../../stores/dialogs';
import { signInActions, useSignIn } from '../../../stores/signin';
import { tabActions, tabStore, useTabs } from '../../../stores/tabStore';
import { syncStore } from '../../../sync/syncStore';
import { Button, Spinner } from '../../dialogs/controls';
import { CloudIcon } from '../../dialogs/icons';

function closeEveryTab() {
  for (const tab of tabStore.getState().tabs) tabActions.closeTab(tab.id);
}

export function AccountSection({ onDone }: { onDone: () => void }) {
  const configured = useSignIn((s) => s.configured);
  const account = useSignIn((s) => s.account);
  const guest = useSignIn((s) => s.guest);
  const tabsOpen = useTabs((s) => s.tabs.length > 0);
  if (!configured) return null;
  if (!account) return guest ? <GuestAccountSection /> : null;

  const signOut = async () => {
    const yes = await dialogActions.ask('confirm', {
      title: tr('Вийти з акаунта?'),
      message: tabsOpen ? tr('Відкриті сесії буде закрито. Хости й ключі залишаться на цьому комп\'ютері.') : tr('Хости й ключі залишаться на цьому комп\'ютері.'),
      confirmLabel: trAs('sign-out', 'Вийти'),
    });
    if (!yes) return;
    const removeLocal =
      syncStore.getState().status?.enabled === true &&
      (await dialogActions.ask('confirm', {
        title: tr('Синхронізовані хости на цьому комп\'ютері'),
        message: tr('Видалити з цього комп\'ютера хости, паролі й ключі, що синхронізуються з акаунтом? У сейфі на сервері вони залишаться. Рекомендовано на чужих або спільних ПК.'),
        confirmLabel: tr('Видалити з ПК'),
        cancelLabel: tr('Залишити'),
        danger: true,
      }));
    closeEveryTab();
    onDone();
    // Sign-out completes whatever the back end says about the synced data.
    await api.syncSignOut(removeLocal).catch(() => undefined);
    if (removeLocal) await catalogueActions.refreshQuiet().catch(() => undefined);
    syncStore.setState({ status: null });
    await signInActions.signOut();
  };

  const revokeAll = async () => {
    const yes = await dialogActions.ask('confirm', {
      title: tr('Вийти на всіх пристроях?'),
      message: tr('Сесії Zarn на всіх комп\'ютерах буде відкликано — там доведеться увійти знову. Корисно, якщо ви загубили ноутбук чи підозрюєте, що хтось має доступ до акаунта.'),
      confirmLabel: tr('Вийти всюди'),
      danger: true,
    });
    if (!yes) return;
    let count: number;
    try {
      count = await api.authRevokeAll();
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
      return;
    }
    closeEveryTab();
    onDone();
    syncStore.setState({ status: null });
    // The back end has signed this computer out already.
    signInActions.set({ account: null });
    dialogActions.toast(tr('Відкликано сесій: {0}', count));
  };

  const initial = (account.name || account.email).charAt(0).toUpperCase();
  return (
    <section className="account-card" data-account-card>
      <h3 className="account-heading">{tr('Акаунт')}</h3>
      <div className="account-row">
        <span className="account-badge" aria-hidden="true">
          {initial}
        </span>
        <span className="account-who">
          {account.name && <span className="account-name">{account.name}</span>}
          <span className="account-email">{account.email}</span>
        </span>
        <span className="account-actions">
          <Button size="sm" onClick={() => void signOut()}>
            {trAs('sign-out', 'Вийти')}
          </Button>
          <button type="button" className="account-link" onClick={() => void revokeAll()}>
            {tr('Вийти на всіх пристроях')}
          </button>
        </span>
      </div>
    </section>
  );
}

export function GuestAccountSection() {
  const [running, setRunning] = useState(false);
  const signIn = async () => {
    setRunning(true);
    try {
      signInActions.signedIn(await api.authLogin());
    } catch (e) {
      if (asAppError(e).kind !== 'cancelled') dialogActions.toast(errorText(e), 'error');
    } finally {
      setRunning(false);
    }
  };
  return (
    <section className="account-card" data-guest-card>
      <h3 className="account-heading">{tr('Акаунт')}</h3>
      <div className="account-row">
        <span className="account-badge account-badge-guest" aria-hidden="true">
          <CloudIcon />
        </span>
        <span className="account-who">
          <span className="account-name">{tr('Гостьовий режим')}</span>
          <span className="account-email">{tr('Дані лише на цьому комп\'ютері, без синхронізації')}</span>
        </span>
        <span className="account-actions">
          {running ? (
            <Button size="sm" onClick={() => void api.authCancel().catch(() => undefined)}>
              <Spinner /> {tr('Скасувати')}
            </Button>
          ) : (
            <Button size="sm" variant="primary" onClick={() => void signIn()}>
              {tr('Увійти через Google')}
            </Button>
          )}
        </span>
      </div>
    </section>
  );
}

