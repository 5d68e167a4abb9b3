// The editor of one tunnel (new or saved) inside the tunnels dialog: the kind, its fields, the
// folded extra fields, the automatic start, and the save.
import { useId, useState } from 'react';
import { api } from '../../api/api';
import type { HostRow } from '../../api/records';
import { teamIdOf } from '../../hosts/sections';
import { tr } from '../../i18n/tr';
import { catalogueActions } from '../../stores/catalogue';
import { Button, LabelledField, TextField } from '../dialogs/controls';
import { useSaving } from '../dialogs/useSaving';
import { canSave, digitsOnly, dynamicLine, emptyForm, formOf, PRESETS, remoteLine, saveRecord, withKind, withPreset, type TunnelForm } from './tunnelForm';
import type { Tunnel, TunnelKind } from '../../api/records';

const KINDS: readonly [TunnelKind, string, string][] = [
  ['local', 'Сервіс сервера → ПК', 'Базу даних чи адмінку з сервера відкриваєте на своєму ПК як localhost (ssh -L).'],
  ['remote', 'Сервіс ПК → сервер', "Сервер відкриває порт і передає з'єднання сюди — показати колезі локальний сайт, прийняти вебхук (ssh -R)."],
  ['dynamic', 'SOCKS-проксі', 'Браузер чи програма ходять у мережу так, ніби ви на сервері: внутрішні адреси, інша країна (ssh -D).'],
];

function PortField({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <LabelledField label={label}>
      <TextField inputMode="numeric" value={value} onChange={(e) => onChange(digitsOnly(e.target.value))} />
    </LabelledField>
  );
}

function Unfold({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="tn-link" onClick={onClick}>
      {label}
    </button>
  );
}

export function TunnelEditor({ host, tunnel, onDone }: { host: HostRow; tunnel: Tunnel | null; onDone: () => void }) {
  const [form, setForm] = useState<TunnelForm>(() => (tunnel ? formOf(tunnel) : emptyForm()));
  const { saving, error, setError, run } = useSaving();
  const group = useId();
  const teamHost = teamIdOf(host) !== null;
  const change = (patch: Partial<TunnelForm>) => setForm((f) => ({ ...f, ...patch }));
  const name = (
    <LabelledField label={tr('Назва')}>
      <TextField value={form.name} onChange={(e) => change({ name: e.target.value })} />
    </LabelledField>
  );

  const save = () => {
    const made = saveRecord(form, { id: tunnel?.id ?? '', hostId: host.id, teamHost });
    if ('error' in made) return setError(made.error);
    void run(async () => {
      await api.saveTunnel(made.tunnel);
      await catalogueActions.loadTunnels();
      onDone();
    });
  };

  return (
    <div className="tn-editor" data-tunnel-editor={tunnel?.id ?? 'new'}>
      <div className="tn-kinds" role="radiogroup" aria-label={tr('Вид тунелю')}>
        {KINDS.map(([kind, label, hint]) => (
          <label key={kind} className={`tn-kind${form.kind === kind ? ' tn-kind-on' : ''}`}>
            <input
              type="radio"
              name={group}
              value={kind}
              checked={form.kind === kind}
              onChange={() => {
                setError('');
                setForm((f) => withKind(f, kind));
              }}
            />
            <span className="tn-kind-label">{tr(label)}</span>
            <small>{tr(hint)}</small>
          </label>
        ))}
      </div>

      {form.kind === 'local' && (
        <>
          {tunnel === null && (
            <div className="tn-presets">
              {PRESETS.map((p) => (
                <Button key={p[0]} size="sm" variant="ghost" onClick={() => setForm((f) => withPreset(f, p))}>
                  {p[0]} ({p[1]})
                </Button>
              ))}
            </div>
          )}
          <div className="tn-row">
            {name}
            <PortField label={tr('Порт на сервері')} value={form.serverPort} onChange={(v) => change({ serverPort: v })} />
            <PortField label={tr('Порт у вас')} value={form.localPort} onChange={(v) => change({ localPort: v })} />
          </div>
          {form.extras ? (
            <LabelledField
              label={tr('Адреса на боці сервера')}
              hint={tr('localhost — сервіс на самому сервері; або адреса іншої машини в його мережі (напр., 10.0.0.5).')}
            >
              <TextField spellCheck={false} value={form.serverHost} placeholder="localhost" onChange={(e) => change({ serverHost: e.target.value })} />
            </LabelledField>
          ) : (
            <Unfold label={tr('Сервіс на іншій машині в мережі сервера?')} onClick={() => change({ extras: true })} />
          )}
        </>
      )}

      {form.kind === 'remote' && (
        <>
          <div className="tn-row">
            {name}
            <PortField label={tr('Порт на ПК')} value={form.localPort} onChange={(v) => change({ localPort: v })} />
            <PortField label={tr('Порт на сервері')} value={form.serverPort} onChange={(v) => change({ serverPort: v })} />
          </div>
          <p className="tn-note">{remoteLine(form)}</p>
          {form.extras ? (
            <>
              <LabelledField
                label={tr('Адреса сервісу на боці ПК')}
                hint={tr('localhost — сервіс на цьому ПК; або адреса іншої машини у вашій мережі (напр., 192.168.1.20).')}
              >
                <TextField spellCheck={false} value={form.pcHost} placeholder="localhost" onChange={(e) => change({ pcHost: e.target.value })} />
              </LabelledField>
              <label className="tn-check">
                <input type="checkbox" checked={form.others} onChange={(e) => change({ others: e.target.checked })} />
                <span>
                  {tr('Доступний з інших машин, а не лише з самого сервера')}
                  <small>
                    {tr(
                      'Порт буде відкритий для мережі сервера (а можливо, й для всього інтернету — перевірте firewall). Потрібно GatewayPorts clientspecified у sshd_config, інакше сервер слухатиме лише localhost.',
                    )}
                  </small>
                </span>
              </label>
            </>
          ) : (
            <Unfold label={tr('Сервіс на іншій машині вашої мережі або доступ з інших машин?')} onClick={() => change({ extras: true })} />
          )}
        </>
      )}

      {form.kind === 'dynamic' && (
        <>
          <div className="tn-row">
            {name}
            <PortField label={tr('Порт у вас')} value={form.localPort} onChange={(v) => change({ localPort: v })} />
          </div>
          <p className="tn-note">{dynamicLine(form)}</p>
        </>
      )}

      {form.kind === 'remote' && teamHost ? (
        <p className="tn-note">
          {tr('Хост командний: зворотні тунелі вмикаються лише вручну — так ніхто з команди не відкриє порт до вашого ПК без вас.')}
        </p>
      ) : (
        <label className="tn-check">
          <input type="checkbox" checked={form.autoStart} onChange={(e) => change({ autoStart: e.target.checked })} />
          <span>{tr('Відкривати автоматично при підключенні до хоста')}</span>
        </label>
      )}

      {error && (
        <p className="tn-error" role="alert">
          {error}
        </p>
      )}
      <div className="tn-editor-actions">
        <Button onClick={onDone}>{tr('Скасувати')}</Button>
        <Button variant="primary" disabled={!canSave(form) || saving} onClick={save}>
          {tr('Зберегти')}
        </Button>
      </div>
    </div>
  );
}
