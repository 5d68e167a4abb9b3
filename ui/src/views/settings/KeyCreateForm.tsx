// The form that makes a new key pair in ~/.ssh: the kind, a free file name and a comment the
// back end proposes, and an optional passphrase typed twice.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { SshKeyRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import { savePath } from '../../keys/keyLabels';
import { dialogActions } from '../../stores/dialogs';
import { Button, LabelledField, TextField } from '../dialogs/controls';

type Kind = 'ed25519' | 'rsa';

export function KeyCreateForm({ onCancel, onCreated }: { onCancel: () => void; onCreated: (row: SshKeyRow) => void }) {
  const [kind, setKind] = useState<Kind>('ed25519');
  const [name, setName] = useState('');
  const [comment, setComment] = useState('');
  const [dir, setDir] = useState<string | null>(null);
  const [pass, setPass] = useState('');
  const [pass2, setPass2] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // A name the user typed is theirs; the proposal of another kind does not replace it.
  const nameTyped = useRef(false);

  useEffect(() => {
    let live = true;
    api
      .sshKeyDefaults(kind)
      .then((d) => {
        if (!live || !d) return;
        if (!nameTyped.current) setName(d.name);
        setComment((c) => (c === '' ? d.comment : c));
        setDir(d.dir);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [kind]);

  const differ = pass !== pass2;
  const create = async () => {
    setWorking(true);
    setError(null);
    try {
      const row = await api.sshKeyGenerate(name.trim(), kind, comment.trim(), pass === '' ? null : pass);
      dialogActions.toast(tr('Ключ «{0}» створено', row.name));
      onCreated(row);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setPass('');
      setPass2('');
      setWorking(false);
    }
  };

  const kinds: [Kind, string, string][] = [
    ['ed25519', 'Ed25519', tr('рекомендовано — короткий і швидкий')],
    ['rsa', 'RSA 4096', tr('для старих серверів і пристроїв')],
  ];
  return (
    <div className="keys-form" data-key-form>
      <div className="z-labelled">
        <span className="z-labelled-caption">{tr('Тип ключа')}</span>
        <div className="keys-kinds" role="radiogroup" aria-label={tr('Тип ключа')}>
          {kinds.map(([value, label, hint]) => (
            <label key={value} className="keys-kind">
              <input type="radio" name="key-kind" value={value} checked={kind === value} onChange={() => setKind(value)} />
              <span>{label}</span>
              <small>{hint}</small>
            </label>
          ))}
        </div>
      </div>
      <div className="keys-form-row">
        <LabelledField label={tr('Назва файлу')}>
          <TextField
            className="keys-mono"
            spellCheck={false}
            value={name}
            onChange={(e) => {
              nameTyped.current = true;
              setName(e.target.value);
            }}
          />
        </LabelledField>
        <LabelledField label={tr('Коментар')}>
          <TextField spellCheck={false} value={comment} onChange={(e) => setComment(e.target.value)} />
        </LabelledField>
      </div>
      {dir !== null && <p className="settings-note keys-mono">{tr('Буде збережено: {0}', savePath(dir, name.trim()))}</p>}
      <div className="keys-form-row">
        <LabelledField label={tr("Фраза (необов'язково)")}>
          <TextField type="password" autoComplete="new-password" value={pass} onChange={(e) => setPass(e.target.value)} />
        </LabelledField>
        <LabelledField label={tr('Повторіть фразу')}>
          <TextField type="password" autoComplete="new-password" value={pass2} onChange={(e) => setPass2(e.target.value)} />
        </LabelledField>
      </div>
      <p className="settings-note">
        {pass !== ''
          ? tr('Файл ключа буде зашифровано. Фразу Zarn ніде не зберігає — спитає при підключенні (або збережіть її у вікні хоста).')
          : tr('Без фрази будь-хто, хто скопіює файл, зможе ним входити. Зручно для ключа лише на цьому ПК; для важливих серверів краще з фразою.')}
      </p>
      {differ && pass2 !== '' && <p className="keys-warn">{tr('Фрази не збігаються')}</p>}
      {error && (
        <p className="keys-error" role="alert">
          {error}
        </p>
      )}
      <div className="keys-form-actions">
        <Button variant="secondary" onClick={onCancel}>
          {tr('Скасувати')}
        </Button>
        <Button variant="primary" disabled={working || name.trim() === '' || differ} onClick={() => void create()}>
          {tr('Створити')}
        </Button>
      </div>
    </div>
  );
}
