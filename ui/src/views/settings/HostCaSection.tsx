// Settings > certificate authorities: the CAs whose host certificates the program accepts without
// asking, the ones OpenSSH's own known_hosts has and the program lacks, and the form to add one.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { HostCaCandidate, HostCaRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import { coversAll, pastedPatterns } from '../../keys/keyLabels';
import { localChanged } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { Button, LabelledField, TextField } from '../dialogs/controls';
import './appearance.css';
import './keys.css';

const PATTERN_EXAMPLE = '*.corp.example.com,!test.corp.example.com';

const listOf = <T,>(reply: unknown): T[] => (Array.isArray(reply) ? (reply as T[]) : []);

function HostCaForm({ onCancel, onAdded }: { onCancel: () => void; onAdded: () => void }) {
  const [key, setKey] = useState('');
  const [patterns, setPatterns] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const onKey = (text: string) => {
    setKey(text);
    // A pasted OpenSSH CA line brings its own patterns, unless some are typed already.
    const pasted = patterns === '' ? pastedPatterns(text) : null;
    if (pasted !== null) setPatterns(pasted);
  };
  const add = async () => {
    setWorking(true);
    setError(null);
    try {
      await api.hostCaAdd(key.trim(), patterns.trim());
      dialogActions.toast(tr('Центр сертифікації для {0} додано', patterns.trim()));
      onAdded();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setWorking(false);
    }
  };
  return (
    <div className="keys-form" data-ca-form>
      <LabelledField label={tr('Відкритий ключ центру (вміст ca.pub)')}>
        <textarea className="keys-textarea" spellCheck={false} value={key} onChange={(e) => onKey(e.target.value)} />
      </LabelledField>
      <LabelledField
        label={tr('Для яких серверів')}
        hint={
          coversAll(patterns) ? (
            <span className="keys-warn">
              {tr('«*» — довіряти цьому центру для БУДЬ-ЯКОГО сервера. Так варто лише для центру вашої компанії, і лише якщо ви підключаєтесь тільки до її серверів.')}
            </span>
          ) : (
            tr("Через кому; «*» — будь-які символи, «!» — виняток (напр. {0}). Ім'я сервера має бути в його сертифікаті.", PATTERN_EXAMPLE)
          )
        }
      >
        <TextField className="keys-mono" spellCheck={false} value={patterns} onChange={(e) => setPatterns(e.target.value)} />
      </LabelledField>
      {error && (
        <p className="keys-error" role="alert">
          {error}
        </p>
      )}
      <div className="keys-form-actions">
        <Button variant="secondary" onClick={onCancel}>
          {tr('Скасувати')}
        </Button>
        <Button variant="primary" disabled={working || key.trim() === '' || patterns.trim() === ''} onClick={() => void add()}>
          {tr('Довіряти')}
        </Button>
      </div>
    </div>
  );
}

export function HostCaSection() {
  const [cas, setCas] = useState<HostCaRow[]>([]);
  const [candidates, setCandidates] = useState<HostCaCandidate[]>([]);
  const [adding, setAdding] = useState(false);
  const live = useRef(true);
  const load = () =>
    Promise.all([api.hostCasList().catch(() => []), api.hostCaOpenssh().catch(() => [])]).then(([list, offered]) => {
      if (!live.current) return;
      setCas(listOf<HostCaRow>(list));
      setCandidates(listOf<HostCaCandidate>(offered));
    });
  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, []);
  // Trust stores travel with the sync.
  const refresh = () => {
    localChanged();
    return load();
  };

  const trust = async (c: HostCaCandidate) => {
    try {
      await api.hostCaAdd(c.key, c.view.patterns);
      dialogActions.toast(tr('Центр сертифікації для {0} додано', c.view.patterns));
      await refresh();
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    }
  };
  const distrust = async (row: HostCaRow) => {
    const yes = await dialogActions.ask('confirm', {
      title: tr('Не довіряти центру {0}?', row.patterns),
      message: tr('Сервери з сертифікатами цього центру Zarn знову перевірятиме за ключем: незнайомий — спитає, змінений — не підключиться.'),
      confirmLabel: tr('Не довіряти'),
      danger: true,
    });
    if (!yes) return;
    try {
      await api.hostCaRemove(row.patterns, row.fingerprint);
      await refresh();
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    }
  };

  return (
    <section className="settings-section" aria-label={tr('Центри сертифікації (CA)')} data-section="host-cas">
      <div className="settings-section-head">
        <h3>{tr('Центри сертифікації (CA)')}</h3>
        {!adding && (
          <Button size="sm" onClick={() => setAdding(true)}>
            {tr('Додати центр…')}
          </Button>
        )}
      </div>
      <p className="settings-note">
        {tr(
          'Якщо сервери вашої компанії мають сертифікати від центру сертифікації, додайте його відкритий ключ: Zarn довірятиме таким серверам без питання «Довіряєте ключу?», а підмінений сервер не пройде.',
        )}
      </p>
      {adding && (
        <HostCaForm
          onCancel={() => setAdding(false)}
          onAdded={() => {
            setAdding(false);
            void refresh();
          }}
        />
      )}
      {!adding && candidates.length > 0 && (
        <div className="keys-box" data-ca-candidates>
          <p className="settings-note">{tr('У ~/.ssh/known_hosts (OpenSSH) є центри, яких немає в Zarn:')}</p>
          {candidates.map((c) => (
            <div key={`${c.view.patterns} ${c.view.fingerprint}`} className="keys-row-head">
              <span className="keys-mono">{c.view.patterns}</span>
              <span className="keys-faint keys-mono">{c.view.fingerprint}</span>
              <span className="keys-tools">
                <Button size="sm" onClick={() => void trust(c)}>
                  {tr('Довіряти')}
                </Button>
              </span>
            </div>
          ))}
        </div>
      )}
      {cas.length > 0 && (
        <div className="keys-list">
          {cas.map((row) => (
            <div key={`${row.patterns} ${row.fingerprint}`} className="keys-row" data-ca={row.patterns}>
              <div className="keys-row-head">
                <span className="keys-row-name keys-mono">{row.patterns}</span>
                {coversAll(row.patterns) && <span className="keys-badge keys-badge-all">{tr('усі сервери')}</span>}
                <span className="keys-tools">
                  <Button size="sm" variant="ghost" onClick={() => void distrust(row)}>
                    {tr('Не довіряти')}
                  </Button>
                </span>
              </div>
              <span className="keys-faint keys-mono">{`${row.algorithm} · ${row.fingerprint}`}</span>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}
