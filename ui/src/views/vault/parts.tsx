// The pieces the vault dialogs share: the strength meter, the new-password pair, the
// "remember" box and the error box.
import { useEffect, useId, useState } from 'react';
import { api } from '../../api/api';
import type { PasswordStrength } from '../../api/records';
import { tr } from '../../i18n/tr';
import { TextField } from '../dialogs/controls';
import './vault.css';

export const STRENGTH_DELAY_MS = 200;

type Tone = 'danger' | 'warning' | 'good';

function toneOf(score: number): Tone {
  if (score <= 1) return 'danger';
  return score === 2 ? 'warning' : 'good';
}

/** Four segments and a hint; a result always colours at least one segment. */
export function StrengthMeter({ result }: { result: PasswordStrength | null }) {
  const tone = result ? toneOf(result.score) : null;
  const lit = result ? Math.max(1, result.score) : 0;
  let hint = tr('Щонайменше 10 символів. Найкраще — кілька випадкових слів.');
  let hintTone: Tone | null = null;
  if (result?.acceptable) {
    hint = tr('Надійний пароль');
    hintTone = 'good';
  } else if (result) {
    hint = result.warning ?? '';
  }
  return (
    <div className="vault-meter" data-strength-meter>
      <div className="vault-meter-bar">
        {[0, 1, 2, 3].map((i) => (
          <span key={i} className={`vault-meter-seg${tone && i < lit ? ` vault-tone-${tone}` : ''}`} data-segment={tone && i < lit ? tone : 'off'} />
        ))}
      </div>
      <div className={`vault-meter-hint${hintTone ? ` vault-tone-${hintTone}` : ''}`}>{hint}</div>
    </div>
  );
}

/** Reports the password only when it is strong enough and both fields agree, else null. */
export function NewPasswordFields({ onChange }: { onChange: (password: string | null) => void }) {
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  // The verdict with the text it was given for.
  const [checked, setChecked] = useState<{ text: string; result: PasswordStrength } | null>(null);
  const repeatId = useId();

  useEffect(() => {
    if (password === '') {
      setChecked(null);
      return;
    }
    let current = true;
    const timer = setTimeout(() => {
      api.passwordStrength(password).then(
        (r) => current && setChecked({ text: password, result: r }),
        () => undefined,
      );
    }, STRENGTH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [password]);

  const result = checked?.result ?? null;
  // A verdict on an older text must not pass the newer one.
  const valid = !!result?.acceptable && checked?.text === password && password !== '' && password === repeat;
  useEffect(() => onChange(valid ? password : null), [valid, password, onChange]);

  const mismatch = repeat !== '' && repeat !== password;
  return (
    <div className="vault-fields">
      <label className="z-labelled">
        <span className="z-labelled-caption">{tr('Майстер-пароль')}</span>
        <TextField type="password" autoFocus autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />
      </label>
      <StrengthMeter result={password === '' ? null : result} />
      <label className="z-labelled">
        <span className="z-labelled-caption">{tr('Повторіть пароль')}</span>
        <TextField id={repeatId} type="password" autoComplete="new-password" value={repeat} onChange={(e) => setRepeat(e.target.value)} />
        {mismatch && <span className="vault-mismatch">{tr('Паролі не збігаються')}</span>}
      </label>
    </div>
  );
}

export function RememberCheckbox({ value, onChange }: { value: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="vault-remember">
      <input type="checkbox" checked={value} onChange={(e) => onChange(e.target.checked)} />
      <span>
        <span>{tr("Пам'ятати на цьому комп'ютері")}</span>
        <span className="vault-remember-hint">{tr('Ключ сейфу зберігається у системному сховищі ключів — пароль не питатиметься при запуску')}</span>
      </span>
    </label>
  );
}

export function ErrorBox({ text }: { text: string }) {
  if (!text) return null;
  return (
    <div className="vault-error" role="alert">
      {text}
    </div>
  );
}
