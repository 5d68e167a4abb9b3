// Settings > security: turning the lock on and off, changing its secret, the idle minutes and
// locking at once. The settings window places it first among its sections.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import { tr } from '../../i18n/tr';
import type { LockAttempt, LockKind } from '../../api/records';
import { engageLock, refreshLock, useLock } from '../../stores/lock';
import { dialogActions } from '../../stores/dialogs';
import { useSignIn } from '../../stores/signin';
import { digitsOnly } from '../lock/LockScreen';
import { Button } from '../dialogs/controls';
import { SettingSwitch } from './SettingControls';
import '../lock/lock.css';

type Mode = 'idle' | 'setup' | 'change' | 'disable';

export const AUTO_CHOICES = [0, 1, 5, 15, 30, 60] as const;

export const secretValid = (kind: LockKind, v: string) =>
  kind === 'pin' ? /^[0-9]{4,12}$/.test(v) : [...v].length >= 6;

/** Two masked inputs; reports the value only while it is valid and both agree. */
export function NewSecretFields({ kind, onValue }: { kind: LockKind; onValue: (v: string | null) => void }) {
  const [first, setFirst] = useState('');
  const [second, setSecond] = useState('');
  const clean = (v: string) => (kind === 'pin' ? digitsOnly(v).slice(0, 12) : v);
  useEffect(() => {
    onValue(secretValid(kind, first) && first === second ? first : null);
  }, [kind, first, second, onValue]);
  const mismatch = second !== '' && second !== first;
  const common = {
    type: 'password',
    autoComplete: 'new-password',
    inputMode: kind === 'pin' ? ('numeric' as const) : undefined,
    className: 'z-field ls-input',
  };
  return (
    <div className="ls-panel">
      <div className="ls-row">
        <input {...common} placeholder={kind === 'pin' ? tr('Новий PIN (4–12 цифр)') : tr('Новий пароль (від 6 символів)')} value={first} onChange={(e) => setFirst(clean(e.target.value))} />
        <input {...common} placeholder={tr('Повторіть')} value={second} onChange={(e) => setSecond(clean(e.target.value))} />
      </div>
      {mismatch && <div className="ls-danger">{tr('Не збігається')}</div>}
    </div>
  );
}

export function LockSettings({ closeSettings }: { closeSettings?: () => void }) {
  const status = useLock((s) => s.status);
  const account = useSignIn((s) => s.account as { email?: string } | null | undefined);
  const [mode, setMode] = useState<Mode>('idle');
  const [kind, setKind] = useState<LockKind>('pin');
  const [current, setCurrent] = useState('');
  const [secret, setSecret] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const currentInput = useRef<HTMLInputElement>(null);
  const enabled = !!status?.enabled;

  useEffect(() => {
    if (mode === 'change' || mode === 'disable') currentInput.current?.focus();
  }, [mode]);

  const open = (next: Mode) => {
    setMessage(null);
    setCurrent('');
    setSecret(null);
    if (next === 'change') setKind(status?.kind ?? 'pin');
    setMode(next);
  };
  const cancel = () => {
    setMode('idle');
    setCurrent('');
    setSecret(null);
    setMessage(null);
  };
  // Locking drops the open panel, and with it every copy of what was typed into it.
  const locked = useLock((s) => s.locked);
  useEffect(() => {
    if (locked) cancel();
  }, [locked]);

  const notPassed = (a: LockAttempt) =>
    setMessage(a.wait_seconds > 0 ? tr('Забагато спроб. Наступна через {0} с', a.wait_seconds) : tr('Неправильно. Залишилось спроб: {0}', a.attempts_left));

  const save = async () => {
    try {
      if (mode === 'setup' && secret) {
        await api.lockSetup(secret, kind);
        dialogActions.toast(tr('Блокування ввімкнено'));
      } else if (mode === 'change' && secret) {
        const a = await api.lockChange(current, secret, kind);
        if (!a.ok) return notPassed(a);
        dialogActions.toast(kind === 'pin' ? tr('PIN змінено') : tr('Пароль змінено'));
      } else if (mode === 'disable') {
        const a = await api.lockDisable(current);
        if (!a.ok) return notPassed(a);
        dialogActions.toast(tr('Блокування вимкнено'));
      } else return;
      cancel();
      await refreshLock();
    } catch (e) {
      setMessage(errorText(e));
    }
  };

  const saveDisabled = mode === 'disable' ? !current : !secret || (mode === 'change' && !current);
  const pinKind = status?.kind === 'pin';

  return (
    <section className="settings-section lock-settings">
      <div className="settings-section-head">
        <h3>{tr('Блокування Zarn')}</h3>
      </div>
      <SettingSwitch
        label={tr('Блокувати PIN-кодом або паролем')}
        hint={tr("При запуску, вручну (Ctrl+Shift+L) і після бездіяльності. З'єднання й тунелі працюють у фоні. Лише на цьому комп'ютері")}
        value={enabled}
        onChange={() => open(enabled ? 'disable' : 'setup')}
      />

      {mode !== 'idle' && (
        <div className="ls-panel">
          {(mode === 'change' || mode === 'disable') && (
            <input
              ref={currentInput}
              type="password"
              className="z-field ls-input"
              placeholder={pinKind ? tr('Поточний PIN') : tr('Поточний пароль')}
              value={current}
              onChange={(e) => setCurrent(e.target.value)}
            />
          )}
          {(mode === 'setup' || mode === 'change') && (
            <>
              <div className="setting-seg" role="radiogroup">
                {(['pin', 'password'] as const).map((k) => (
                  <button key={k} type="button" role="radio" aria-checked={kind === k} className={kind === k ? 'setting-seg-on' : undefined} onClick={() => setKind(k)}>
                    {k === 'pin' ? tr('PIN-код') : tr('Пароль')}
                  </button>
                ))}
              </div>
              <NewSecretFields key={kind} kind={kind} onValue={setSecret} />
            </>
          )}
          {mode === 'setup' && (
            <div className="ls-hint">
              {account?.email
                ? tr('Якщо забудете — PIN можна скинути, увійшовши через Google тим самим акаунтом ({0}).', account.email)
                : tr("У гостьовому режимі забутий PIN не відновити: залишиться лише скинути Zarn на цьому комп'ютері (усі локальні хости буде видалено).")}
            </div>
          )}
          {message && <div className="ls-danger">{message}</div>}
          <div className="ls-row">
            <Button size="sm" onClick={cancel}>
              {tr('Скасувати')}
            </Button>
            <Button size="sm" variant={mode === 'disable' ? 'danger' : 'primary'} disabled={saveDisabled} onClick={() => void save()}>
              {mode === 'disable' ? tr('Вимкнути') : tr('Зберегти')}
            </Button>
          </div>
        </div>
      )}

      {enabled && mode === 'idle' && (
        <div className="ls-box">
          <label className="ls-row">
            {tr('Блокувати після бездіяльності')}
            <select
              className="z-field setting-select"
              value={status?.auto_minutes ?? 15}
              onChange={(e) => void api.lockSetAuto(Number(e.target.value)).catch(() => undefined).then(refreshLock)}
            >
              {AUTO_CHOICES.map((m) => (
                <option key={m} value={m}>
                  {m === 0 ? tr('Ніколи') : tr('{0} хв', m)}
                </option>
              ))}
            </select>
          </label>
          <div className="ls-row">
            <Button
              size="sm"
              onClick={() => {
                closeSettings?.();
                void engageLock();
              }}
            >
              {tr('Заблокувати зараз')}
            </Button>
            <Button size="sm" onClick={() => open('change')}>
              {pinKind ? tr('Змінити PIN') : tr('Змінити пароль')}
            </Button>
          </div>
        </div>
      )}

      <div className="ls-note">
        {tr("Блокування захищає від людини за вашим комп'ютером, поки ви відійшли. Це не шифрування диска: файли Zarn на диску захищає ваш обліковий запис у системі — блокуйте екран, коли йдете (Super+L).")}
      </div>
    </section>
  );
}
