// The host dialog's look at a saved secret: asks the application lock's PIN or password when the
// back end wants it, shows the secret, and hides it again after 30 s.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { LockKind } from '../../api/records';
import { tr } from '../../i18n/tr';
import { writeClipboardText } from '../../terminal/clipboard';
import { Button, IconButton, TextField } from '../dialogs/controls';
import { CheckIcon, CopyIcon, CrossIcon } from '../dialogs/icons';
import './vault.css';

export const REVEAL_MS = 30_000;

const EyeIcon = () => (
  <svg width={14} height={14} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
    <path d="M1.5 8S4 3.5 8 3.5 14.5 8 14.5 8 12 12.5 8 12.5 1.5 8 1.5 8z" />
    <circle cx="8" cy="8" r="2" />
  </svg>
);

export function SecretReveal({ hostId, isPassword }: { hostId: string; isPassword: boolean }) {
  const [secret, setSecret] = useState<string | null>(null);
  const [need, setNeed] = useState<LockKind | null>(null);
  const [input, setInput] = useState('');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const stopTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stopTimer, []);

  const hide = () => {
    stopTimer();
    setSecret(null);
    setCopied(false);
  };

  const reveal = async (confirm: string | null) => {
    setBusy(true);
    try {
      const reply = await api.hostRevealSecret(hostId, confirm);
      if (reply.secret !== null) {
        setSecret(reply.secret);
        setNeed(null);
        setInput('');
        setError('');
        stopTimer();
        timer.current = setTimeout(hide, REVEAL_MS);
        return;
      }
      setNeed(reply.need);
      if (confirm !== null) {
        setInput('');
        if (reply.wait_seconds > 0) setError(tr('Забагато спроб — зачекайте {0} с', reply.wait_seconds));
        else setError(tr('{0}. Залишилось спроб: {1}', reply.need === 'password' ? tr('Неправильний пароль Zarn') : tr('Неправильний PIN'), reply.attempts_left));
      }
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const submit = () => {
    if (input !== '' && !busy) void reveal(input);
  };
  // Sits inside the host editor, whose own Enter saves: this one is taken here.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    submit();
  };

  const cancel = () => {
    setNeed(null);
    setInput('');
    setError('');
  };

  const copy = async () => {
    if (secret === null) return;
    try {
      await writeClipboardText(secret);
      setCopied(true);
    } catch {
      // the secret stays on screen to be copied by hand
    }
  };

  if (secret !== null) {
    return (
      <div className="vault-reveal" data-secret-reveal>
        <div className="vault-row">
          <span className="vault-secret">{secret}</span>
          <IconButton label={tr('Копіювати')} onClick={() => void copy()}>
            {copied ? <CheckIcon /> : <CopyIcon />}
          </IconButton>
          <IconButton label={tr('Сховати')} onClick={hide}>
            <CrossIcon />
          </IconButton>
        </div>
        <span className="vault-muted">{tr('Сховається сам за 30 секунд')}</span>
      </div>
    );
  }

  if (need !== null) {
    const pin = need === 'pin';
    return (
      <div className="vault-reveal" data-secret-reveal>
        <span>{pin ? tr('Введіть PIN Zarn, щоб побачити збережений пароль') : tr('Введіть пароль блокування Zarn, щоб побачити збережений пароль')}</span>
        <div className="vault-row">
          <TextField
            type="password"
            inputMode={pin ? 'numeric' : undefined}
            aria-label={pin ? tr('PIN Zarn') : tr('Пароль блокування Zarn')}
            autoComplete="off"
            autoFocus
            value={input}
            onChange={(e) => setInput(e.target.value)}
            onKeyDown={onKeyDown}
          />
          <Button variant="primary" disabled={input === '' || busy} onClick={submit}>
            {tr('Показати')}
          </Button>
          <Button onClick={cancel}>{tr('Скасувати')}</Button>
        </div>
        {error && (
          <span className="vault-mismatch" role="alert">
            {error}
          </span>
        )}
      </div>
    );
  }

  return (
    <div className="vault-reveal" data-secret-reveal>
      <button type="button" className="vault-link" disabled={busy} onClick={() => void reveal(null)}>
        <EyeIcon /> {isPassword ? tr('Показати збережений пароль') : tr('Показати збережену passphrase')}
      </button>
      {error && (
        <span className="vault-mismatch" role="alert">
          {error}
        </span>
      )}
    </div>
  );
}
