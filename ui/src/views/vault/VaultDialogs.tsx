// The five vault dialogs and the switch that shows the one the dialog store's vault slot names.
import { useCallback, useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import { saveFileDialog } from '../../api/fileDialog';
import { tr } from '../../i18n/tr';
import { useCatalogue } from '../../stores/catalogue';
import { dialogActions, useDialogs } from '../../stores/dialogs';
import { writeClipboardText } from '../../terminal/clipboard';
import { Button, Spinner, TextField } from '../dialogs/controls';
import { DialogFrame } from '../dialogs/DialogFrame';
import { KeyIcon, LockIcon, WarningIcon } from '../dialogs/icons';
import { ErrorBox, NewPasswordFields, RememberCheckbox } from './parts';
import { startSync, vaultHooks } from './vaultHooks';
import './vault.css';

export const RECOVERY_FILE_NAME = 'Zarn-ключ-відновлення.txt';
export const COPIED_MS = 1500;

type Close = () => void;

/** Runs one action at a time with the error box cleared first and filled on failure. */
function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const run = async (action: () => Promise<void>) => {
    if (busy) return;
    setBusy(true);
    setError('');
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run };
}

function ActionLabel({ busy, children }: { busy: boolean; children: ReactNode }) {
  return (
    <>
      {busy && <Spinner />}
      {children}
    </>
  );
}

function Title({ icon, text }: { icon: ReactNode; text: string }) {
  return (
    <span className="vault-title">
      {icon}
      {text}
    </span>
  );
}

export function CreateVaultDialog({ close }: { close: Close }) {
  const [password, setPassword] = useState<string | null>(null);
  const [remember, setRemember] = useState(true);
  const hostCount = useCatalogue((s) => s.hosts.length);
  const { busy, error, run } = useAction();
  const create = () =>
    run(async () => {
      if (!password) return;
      const reply = await api.vaultCreate(password, remember);
      await vaultHooks.refreshStatus().catch(() => undefined);
      dialogActions.setVaultDialog({ kind: 'recovery-key', key: reply.recovery_key, fresh: true });
    });
  return (
    <DialogFrame
      title={<Title icon={<LockIcon />} text={tr('Створення сейфу')} />}
      width={480}
      onClose={close}
      footer={
        <>
          <Button onClick={close}>{tr('Скасувати')}</Button>
          <Button variant="primary" disabled={!password || busy} onClick={() => void create()}>
            <ActionLabel busy={busy}>{tr('Створити сейф')}</ActionLabel>
          </Button>
        </>
      }
    >
      <div className="vault-body">
        <p>
          {tr('Хости, паролі й ключі шифруються на цьому комп\'ютері')} <b>{tr('майстер-паролем')}</b> {tr('і лише потім')}{' '}
          {tr('відправляються на сервер. Ні сервер, ні Google, ні розробник не можуть їх прочитати.')}
        </p>
        <NewPasswordFields onChange={setPassword} />
        <RememberCheckbox value={remember} onChange={setRemember} />
        {hostCount > 0 && <p className="vault-muted">{tr('Усі {0} хостів із цього комп\'ютера буде зашифровано й синхронізовано.', hostCount)}</p>}
        <ErrorBox text={error} />
      </div>
    </DialogFrame>
  );
}

export function RecoveryKeyDialog({ recoveryKey, fresh, close }: { recoveryKey: string; fresh: boolean; close: Close }) {
  const [saved, setSaved] = useState(false);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
  }, []);
  const copy = async () => {
    try {
      await writeClipboardText(recoveryKey);
    } catch {
      return;
    }
    setCopied(true);
    if (copiedTimer.current) clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  const saveToFile = async () => {
    const path = await saveFileDialog({ title: tr('Зберегти ключ відновлення'), defaultPath: RECOVERY_FILE_NAME }).catch(() => null);
    if (!path) return;
    try {
      await api.saveRecoveryFile(path, recoveryKey);
      dialogActions.toast(tr('Ключ відновлення збережено у файл'));
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    }
  };
  // Neither Escape nor the frame closes it before the box is ticked.
  const done = () => {
    if (!saved) return;
    close();
    if (fresh) startSync();
  };
  return (
    <DialogFrame
      title={<Title icon={<WarningIcon />} text={tr('Ключ відновлення')} />}
      width={560}
      onClose={done}
      footer={
        <Button variant="primary" disabled={!saved} onClick={done}>
          {tr('Готово')}
        </Button>
      }
    >
      <div className="vault-body">
        <p>
          {tr('Якщо забудете майстер-пароль, лише цей ключ поверне доступ до ваших хостів.')} <b>{tr('Він показується один раз')}</b>{' '}
          {tr('— збережіть його в менеджері паролів або роздрукуйте.')}
        </p>
        <div className="vault-key" data-recovery-key>
          {recoveryKey}
        </div>
        <div className="vault-row">
          <Button onClick={() => void copy()}>{copied ? tr('Скопійовано') : tr('Копіювати')}</Button>
          <Button onClick={() => void saveToFile()}>
            <KeyIcon />
            {tr('Зберегти у файл')}
          </Button>
        </div>
        {!fresh && <p className="vault-muted">{tr('Попередній ключ відновлення більше не діє.')}</p>}
        <label className="vault-remember">
          <input type="checkbox" checked={saved} onChange={(e) => setSaved(e.target.checked)} />
          <span>{tr('Я зберіг ключ відновлення в надійному місці')}</span>
        </label>
      </div>
    </DialogFrame>
  );
}

export function UnlockVaultDialog({ close }: { close: Close }) {
  const [password, setPassword] = useState('');
  const [remember, setRemember] = useState(true);
  const { busy, error, run } = useAction();
  const unlock = (e?: FormEvent) => {
    e?.preventDefault();
    if (password === '' || busy) return;
    void run(async () => {
      await api.vaultUnlock(password, remember);
      await vaultHooks.refreshStatus().catch(() => undefined);
      close();
      startSync();
    });
  };
  return (
    <DialogFrame
      title={<Title icon={<LockIcon />} text={tr('Розблокування сейфу')} />}
      width={440}
      onClose={close}
      footer={
        <>
          <Button onClick={close}>{tr('Пізніше')}</Button>
          <Button variant="primary" disabled={password === '' || busy} onClick={() => unlock()}>
            <ActionLabel busy={busy}>{tr('Розблокувати')}</ActionLabel>
          </Button>
        </>
      }
    >
      <form className="vault-body" onSubmit={unlock}>
        <p>{tr('Введіть майстер-пароль, щоб синхронізувати хости на цьому комп\'ютері.')}</p>
        <label className="z-labelled">
          <span className="z-labelled-caption">{tr('Майстер-пароль')}</span>
          <TextField type="password" autoFocus autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} />
        </label>
        <RememberCheckbox value={remember} onChange={setRemember} />
        <ErrorBox text={error} />
        <button type="button" className="vault-link" onClick={() => dialogActions.openVault('recover')}>
          {tr('Забули пароль? Використати ключ відновлення')}
        </button>
      </form>
    </DialogFrame>
  );
}

export function RecoverVaultDialog({ close }: { close: Close }) {
  const [recoveryKey, setRecoveryKey] = useState('');
  const [password, setPassword] = useState<string | null>(null);
  const { busy, error, run } = useAction();
  const ready = recoveryKey.trim() !== '' && !!password && !busy;
  const recover = () =>
    run(async () => {
      if (!password) return;
      await api.vaultRecover(recoveryKey, password, true);
      await vaultHooks.refreshStatus().catch(() => undefined);
      dialogActions.toast(tr('Доступ відновлено, майстер-пароль змінено'));
      close();
      startSync();
    });
  return (
    <DialogFrame
      title={tr('Відновлення доступу')}
      width={520}
      onClose={close}
      footer={
        <>
          <Button onClick={() => dialogActions.openVault('unlock')}>{tr('Назад')}</Button>
          <Button variant="primary" disabled={!ready} onClick={() => void recover()}>
            <ActionLabel busy={busy}>{tr('Відновити')}</ActionLabel>
          </Button>
        </>
      }
    >
      <div className="vault-body">
        <label className="z-labelled">
          <span className="z-labelled-caption">{tr('Ключ відновлення')}</span>
          <TextField
            className="vault-mono"
            autoFocus
            placeholder="ZARN-"
            autoComplete="off"
            spellCheck={false}
            value={recoveryKey}
            onChange={(e) => setRecoveryKey(e.target.value)}
          />
          <span className="z-labelled-hint">{tr('ZARN-XXXXX-XXXXX-… — регістр і дефіси не важливі')}</span>
        </label>
        <span className="z-labelled-caption">{tr('Новий майстер-пароль')}</span>
        <NewPasswordFields onChange={setPassword} />
        <ErrorBox text={error} />
      </div>
    </DialogFrame>
  );
}

export function ChangePasswordDialog({ close }: { close: Close }) {
  const [password, setPassword] = useState<string | null>(null);
  const { busy, error, run } = useAction();
  const change = () =>
    run(async () => {
      if (!password) return;
      await api.vaultChangePassword(password);
      dialogActions.toast(tr('Майстер-пароль змінено'));
      close();
    });
  return (
    <DialogFrame
      title={tr('Зміна майстер-пароля')}
      width={460}
      onClose={close}
      footer={
        <>
          <Button onClick={close}>{tr('Скасувати')}</Button>
          <Button variant="primary" disabled={!password || busy} onClick={() => void change()}>
            <ActionLabel busy={busy}>{tr('Змінити')}</ActionLabel>
          </Button>
        </>
      }
    >
      <div className="vault-body">
        <p>{tr('На інших пристроях зі збереженим ключем нічого вводити не доведеться. Ключ відновлення лишається дійсним.')}</p>
        <NewPasswordFields onChange={setPassword} />
        <ErrorBox text={error} />
      </div>
    </DialogFrame>
  );
}

export function VaultDialogs() {
  const slot = useDialogs((s) => s.vault);
  const close = useCallback(() => dialogActions.closeVault(), []);
  if (!slot) return null;
  switch (slot.kind) {
    case 'create':
      return <CreateVaultDialog close={close} />;
    case 'unlock':
      return <UnlockVaultDialog close={close} />;
    case 'recover':
      return <RecoverVaultDialog close={close} />;
    case 'change':
      return <ChangePasswordDialog close={close} />;
    case 'recovery-key':
      return <RecoveryKeyDialog key={slot.key} recoveryKey={slot.key} fresh={slot.fresh} close={close} />;
  }
}
