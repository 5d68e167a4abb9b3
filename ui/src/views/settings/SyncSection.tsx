// The sync part of the account tab: the switch, the status line with its button, the vault
// actions while unlocked, and the danger zone (reset the vault on the server, delete the account).
import { useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import { tr } from '../../i18n/tr';
import { dialogActions } from '../../stores/dialogs';
import { lastSyncText, refreshSyncStatus, runSync, syncStore, useSync } from '../../sync/syncStore';
import { teamsReload } from '../../teams/teamsStore';
import { Button, Spinner } from '../dialogs/controls';
import { SettingGroup, SettingSwitch } from './SettingControls';
import './sync.css';

const setDialog = (...args: Parameters<ReturnType<typeof syncStore.getState>['setDialog']>) => syncStore.getState().setDialog(...args);
const failed = (e: unknown) => dialogActions.toast(errorText(e), 'error');

async function switchSync(on: boolean): Promise<void> {
  if (!on) {
    await api.syncSetEnabled(false);
    await refreshSyncStatus();
    return;
  }
  setDialog({ kind: (await api.vaultProbe()) ? 'unlock' : 'create' });
}

async function newRecoveryKey(): Promise<void> {
  const go = await dialogActions.ask('confirm', {
    title: tr('Новий ключ відновлення?'),
    message: tr('Буде створено новий ключ відновлення. Попередній одразу перестане діяти.'),
    confirmLabel: tr('Створити'),
  });
  if (!go) return;
  const reply = await api.vaultNewRecovery();
  setDialog({ kind: 'recovery-key', key: reply.recovery_key, fresh: false });
}

async function forgetKey(): Promise<void> {
  await api.vaultLock();
  await refreshSyncStatus();
  dialogActions.toast(tr('Ключ сейфу забуто на цьому комп\'ютері — наступного разу знадобиться майстер-пароль'));
}

async function resetRemote(): Promise<void> {
  const go = await dialogActions.ask('confirm', {
    title: tr('Скинути сейф на сервері?'),
    message: tr('Усі зашифровані дані на сервері буде видалено, а на інших пристроях синхронізація зупиниться. Хости на цьому комп\'ютері залишаться і завантажаться в новий сейф. Робіть це, лише якщо втрачено і майстер-пароль, і ключ відновлення.'),
    confirmLabel: tr('Скинути сейф'),
    danger: true,
  });
  if (!go) return;
  await api.vaultResetRemote();
  await refreshSyncStatus();
  setDialog({ kind: 'create' });
}

export function CheckIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M3 8.5l3.2 3.2L13 4.8" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export function LockIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true">
      <rect x="3" y="7" width="10" height="7" rx="1.5" fill="currentColor" />
      <path d="M5.2 7V5a2.8 2.8 0 0 1 5.6 0v2" fill="none" stroke="currentColor" strokeWidth="1.6" />
    </svg>
  );
}

function StatusLine() {
  const status = useSync((s) => s.status)!;
  const syncing = useSync((s) => s.syncing);
  const lastError = useSync((s) => s.lastError);
  const warnings = useSync((s) => s.lastWarnings);
  let icon;
  let text: string;
  if (syncing) [icon, text] = [<Spinner key="s" className="sync-spin" />, tr('Синхронізація…')];
  else if (!status.unlocked) [icon, text] = [<LockIcon key="l" />, tr('Сейф заблоковано на цьому комп\'ютері')];
  else if (lastError) [icon, text] = [<CheckIcon key="c" />, lastError];
  else {
    icon = <CheckIcon key="c" />;
    // "Синхронізовано ще не синхронізовано" says nothing: a vault never synced says only that.
    text = status.last_sync ? tr('Синхронізовано {0}', lastSyncText(status.last_sync)) : tr('Ще не синхронізовано');
    if (status.pending > 0) text += ` · ${tr('очікують відправки:')} ${status.pending}`;
  }
  const tone = syncing ? 'busy' : !status.unlocked ? 'locked' : lastError ? 'error' : 'ok';
  return (
    <div className="sync-status">
      <div className="setting-row">
        <span className={`sync-status-icon sync-${tone}`}>{icon}</span>
        <span className="setting-text sync-status-text">{text}</span>
        {status.unlocked ? (
          <Button size="sm" disabled={syncing} onClick={() => void runSync()}>
            ↻ {tr('Зараз')}
          </Button>
        ) : (
          <Button size="sm" variant="primary" onClick={() => setDialog({ kind: 'unlock' })}>
            {tr('Розблокувати')}
          </Button>
        )}
      </div>
      {warnings.length > 0 && (
        <ul className="sync-warnings">
          {warnings.slice(0, 3).map((w, i) => (
            <li key={i}>{w}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

export interface SyncSectionProps {
  /** Opens the account-deletion dialog; the teams view is read again before. */
  onDeleteAccount: () => void;
}

/** Shown only while signed in. */
export function SyncSection({ onDeleteAccount }: SyncSectionProps) {
  const status = useSync((s) => s.status);
  const [busy, setBusy] = useState(false);
  const enabled = status?.enabled === true;
  const act = (run: () => Promise<void>) => () => void run().catch(failed);
  const onSwitch = (on: boolean) => {
    if (busy) return;
    setBusy(true);
    switchSync(on)
      .catch(failed)
      .finally(() => setBusy(false));
  };
  return (
    <div className="sync-section">
      <SettingGroup title={tr('Синхронізація')}>
        <SettingSwitch
          label={tr('Синхронізація з хмарою')}
          hint={tr('Хости, паролі, ключі й налаштування — на всіх ваших пристроях. Наскрізне шифрування: сервер бачить лише шифротекст')}
          value={enabled}
          onChange={onSwitch}
          disabled={busy}
        />
        {enabled && <StatusLine />}
        {enabled && status.unlocked && (
          <div className="setting-row sync-actions">
            <Button size="sm" onClick={() => setDialog({ kind: 'change' })}>
              {tr('Змінити майстер-пароль')}
            </Button>
            <Button size="sm" onClick={act(newRecoveryKey)}>
              {tr('Новий ключ відновлення')}
            </Button>
            <Button size="sm" onClick={act(forgetKey)}>
              {tr('Не пам\'ятати на цьому ПК')}
            </Button>
          </div>
        )}
      </SettingGroup>
      <details className="sync-danger">
        <summary>{tr('Небезпечна зона')}</summary>
        <div className="setting-row sync-actions">
          {enabled && (
            <Button size="sm" variant="danger" onClick={act(resetRemote)}>
              {tr('Скинути сейф на сервері')}
            </Button>
          )}
          <Button size="sm" variant="danger" onClick={() => void teamsReload().then(onDeleteAccount)}>
            {tr('Видалити акаунт і дані на сервері')}
          </Button>
        </div>
      </details>
    </div>
  );
}
