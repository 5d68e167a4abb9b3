// The screen over everything while the program is locked: unlock with the PIN or password,
// reset through the owner's Google account, or wipe this computer's data.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { api } from '../../api/api';
import { asAppError, errorText } from '../../api/errors';
import { tr } from '../../i18n/tr';
import type { LockAttempt } from '../../api/records';
import { afterUnlock, useLock } from '../../stores/lock';
import { useSignIn } from '../../stores/signin';
import { TitleStrip } from '../chrome/WindowControls';
import { useFocusLayer } from '../dialogs/focusLayer';
import './lock.css';
import { Spinner } from '../dialogs/controls';

type Page = 'unlock' | 'forgot' | 'wipe';

export const digitsOnly = (text: string) => text.replace(/[^0-9]/g, '');

/** The message after an attempt that did not pass. */
export function attemptMessage(a: LockAttempt): string {
  if (a.wait_seconds > 0) return tr('Забагато спроб');
  if (a.attempts_left > 0) return tr('Неправильно. Залишилось спроб: {0}', a.attempts_left);
  return tr('Неправильно');
}

const LockIcon = ({ size = 22 }: { size?: number }) => (
  <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <rect x="4" y="11" width="16" height="10" rx="2" />
    <path d="M8 11V7a4 4 0 018 0v4" />
  </svg>
);

const AlertIcon = () => (
  <svg width={18} height={18} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
    <path d="M12 3l10 18H2z" />
    <path d="M12 10v5M12 18h.01" />
  </svg>
);

export function LockScreen() {
  const status = useLock((s) => s.status);
  const pin = status?.kind === 'pin';
  const owner = status?.owner_email ?? null;
  const synced = useSignIn((s) => s.account !== null);
  const [page, setPage] = useState<Page>('unlock');
  const [text, setText] = useState('');
  const [confirmText, setConfirmText] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const [wait, setWait] = useState(() => Math.max(0, status?.wait_seconds ?? 0));
  const [busy, setBusy] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  // Takes the keys from the terminal at once and gives them back after the unlock.
  const screen = useRef<HTMLDivElement>(null);
  useFocusLayer(screen);

  const waiting = wait > 0;
  useEffect(() => {
    if (!waiting) return;
    const t = setInterval(() => setWait((w) => Math.max(0, w - 1)), 1000);
    return () => clearInterval(t);
  }, [waiting]);

  useEffect(() => {
    setMessage(null);
    const focus = () => input.current?.focus();
    const timers = [setTimeout(focus, 30), setTimeout(focus, 200)];
    return () => timers.forEach(clearTimeout);
  }, [page]);

  // The input is disabled during a wait and loses the focus; it gets it back when the wait ends.
  useEffect(() => {
    if (wait === 0) input.current?.focus();
  }, [wait]);

  const submit = async () => {
    if (!text || wait > 0 || busy) return;
    setBusy(true);
    try {
      const a = await api.lockUnlock(text);
      setText('');
      if (a.ok) {
        await afterUnlock();
        return;
      }
      setWait(Math.max(0, a.wait_seconds));
      setMessage(attemptMessage(a));
    } catch (e) {
      setText('');
      setMessage(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const resetGoogle = async () => {
    setBusy(true);
    setMessage(null);
    try {
      await api.lockResetGoogle();
      await afterUnlock();
    } catch (e) {
      if (asAppError(e).kind !== 'cancelled') setMessage(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const word = tr('СКИНУТИ');
  const wipeReady = confirmText.trim().toUpperCase() === word.toUpperCase() && !busy;
  const wipe = async () => {
    if (!wipeReady) return;
    setBusy(true);
    try {
      await api.lockWipe();
      try {
        localStorage.clear();
      } catch {
        // The reload starts afresh anyway.
      }
      window.location.reload();
    } catch (e) {
      setMessage(errorText(e));
      setBusy(false);
    }
  };

  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter') void submit();
  };

  return (
    <div ref={screen} className="lock-screen" role="dialog" aria-modal="true">
      <TitleStrip />
      <div className="lock-card">
        <div className="lock-tile">
          <LockIcon />
        </div>
        <h1 className="lock-title">{tr('Zarn заблоковано')}</h1>
        <div className="lock-sub">
          {owner ?? tr('Гостьовий режим')} · {tr("з'єднання працюють у фоні")}
        </div>

        {page === 'unlock' && (
          <>
            <input
              ref={input}
              autoFocus
              type="password"
              className={`lock-input${pin ? ' lock-pin' : ''}`}
              placeholder={pin ? tr('PIN-код') : tr('Пароль')}
              inputMode={pin ? 'numeric' : undefined}
              autoComplete="off"
              value={text}
              disabled={wait > 0}
              onChange={(e) => setText(pin ? digitsOnly(e.target.value) : e.target.value)}
              onKeyDown={onKey}
            />
            {(message || wait > 0) && (
              <div className="lock-message">
                {message && <div className="lock-danger">{message}</div>}
                {wait > 0 && <div className="lock-wait">{tr('Наступна спроба через {0} с', wait)}</div>}
              </div>
            )}
            <button type="button" className="lock-primary" disabled={!text || wait > 0 || busy} onClick={() => void submit()}>
              {busy && <Spinner className="lock-spinner" />}
              {tr('Розблокувати')}
            </button>
            <button type="button" className="lock-link" onClick={() => setPage('forgot')}>
              {pin ? tr('Забули PIN?') : tr('Забули пароль?')}
            </button>
          </>
        )}

        {page === 'forgot' && (
          <>
            {owner ? (
              <>
                <p className="lock-text">
                  {tr('Увійдіть через Google акаунтом {0} — блокування буде вимкнено, і ви зможете задати новий PIN.', owner)}
                </p>
                <button type="button" className="lock-primary" disabled={busy} onClick={() => void resetGoogle()}>
                  {busy && <Spinner className="lock-spinner" />}
                  {tr('Увійти через Google')}
                </button>
              </>
            ) : (
              <p className="lock-text">
                {tr('Блокування вмикали в гостьовому режимі, тож підтвердити, що ви власник, нічим. Залишається лише скинути Zarn на цьому комп\'ютері.')}
              </p>
            )}
            {message && <div className="lock-message lock-danger">{message}</div>}
            <button type="button" className="lock-link lock-danger" onClick={() => setPage('wipe')}>
              {tr("Скинути Zarn на цьому комп'ютері…")}
            </button>
            <button type="button" className="lock-link" onClick={() => setPage('unlock')}>
              {tr('Назад')}
            </button>
          </>
        )}

        {page === 'wipe' && (
          <>
            <div className="lock-warning">
              <AlertIcon />
              <span>
                {synced
                  ? tr("З цього комп'ютера буде видалено всі хости, паролі, ключі, сніпети й налаштування Zarn. Синхронізовані дані залишаться в сейфі на сервері.")
                  : tr("З цього комп'ютера буде видалено всі хости, паролі, ключі, сніпети й налаштування Zarn.")}
              </span>
            </div>
            <input
              ref={input}
              className="lock-input"
              placeholder={tr('Введіть {0}, щоб підтвердити', word)}
              autoComplete="off"
              value={confirmText}
              onChange={(e) => setConfirmText(e.target.value)}
            />
            {message && <div className="lock-message lock-danger">{message}</div>}
            <button type="button" className="lock-primary lock-danger-button" disabled={!wipeReady} onClick={() => void wipe()}>
              {busy && <Spinner className="lock-spinner" />}
              {tr('Скинути Zarn')}
            </button>
            <button type="button" className="lock-link" onClick={() => setPage('unlock')}>
              {tr('Назад')}
            </button>
          </>
        )}
      </div>
    </div>
  );
}
