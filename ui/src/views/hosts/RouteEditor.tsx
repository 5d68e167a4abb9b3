// The host editor's route: this PC → jump hosts → the host, or a local command, or an HTTP /
// SOCKS5 proxy; a form that creates a new jump host, and the check of the whole route.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { HostProxy } from '../../hosts/hostLabels';
import {
  canAddJump,
  COMMAND_PRESETS,
  editProxy,
  eligibleJumpHosts,
  jumpChain,
  matchingPreset,
  newJumpForm,
  newJumpInput,
  routeStepsOf,
  routeWorks,
  selectorValue,
  selectRoute,
  stepTone,
  switchProxyType,
  type JumpAuth,
  type NewJumpForm,
  type RouteState,
  type RouteStatus,
  type RouteStep,
} from '../../hosts/route';
import { tr } from '../../i18n/tr';
import { catalogueActions, useCatalogue } from '../../stores/catalogue';
import { Button, LabelledField, Spinner, TextField } from '../dialogs/controls';
import { KeyIcon } from '../dialogs/icons';
import { AddressPortFields } from './AddressPortFields';

export interface RouteEditorProps {
  editedId: string | null;
  route: RouteState;
  proxyPassword: string;
  /** A proxy password is stored for the host (and its stored proxy is not a command). */
  proxySecretSaved: boolean;
  groupId: string | null;
  user: string;
  target: string;
  onRoute: (route: RouteState) => void;
  onProxyPassword: (text: string) => void;
  /** Builds the route check's input, or reports in the editor's error box and answers null. */
  checkInput: () => Record<string, unknown> | null;
}

const TONE_CLASSES = { plain: '', failed: 'route-msg-failed', warning: 'route-msg-warn' } as const;

const STEP_ICONS: Record<RouteStatus, ReactNode> = {
  ok: '✓',
  reachable: '✓',
  unknown_key: '?',
  needs_2fa: <KeyIcon />,
  needs_confirm: '!',
  failed: '✕',
  skipped: '–',
};

function NewJump({ groupId, user, onDone }: { groupId: string | null; user: string; onDone: (id: string | null) => void }) {
  const [f, setF] = useState<NewJumpForm>(() => newJumpForm(user));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const patch = (p: Partial<NewJumpForm>) => setF((x) => ({ ...x, ...p }));
  const add = async () => {
    setSaving(true);
    setError(null);
    try {
      const saved = await api.saveHost(newJumpInput(f, groupId));
      await catalogueActions.load();
      onDone(saved.id);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  const authLabels: [JumpAuth, string][] = [
    ['key', tr('Ключ')],
    ['agent', tr('SSH-агент')],
    ['password', tr('Пароль')],
  ];
  return (
    <div className="route-jump">
      <h4>{tr('Новий посередник (бастіон)')}</h4>
      <AddressPortFields
        autoFocus
        address={f.address}
        port={f.port}
        placeholder="bastion.example.com"
        onAddress={(address) => patch({ address })}
        onPort={(port) => patch({ port })}
      />
      <LabelledField label={tr('Користувач')}>
        <TextField value={f.user} onChange={(e) => patch({ user: e.target.value })} />
      </LabelledField>
      <div className="hd-seg" role="radiogroup">
        {authLabels.map(([value, label]) => (
          <button key={value} type="button" role="radio" aria-checked={f.auth === value} className={f.auth === value ? 'hd-seg-on' : ''} onClick={() => patch({ auth: value })}>
            {label}
          </button>
        ))}
      </div>
      {f.auth === 'key' && (
        <LabelledField label={tr('Файл ключа')}>
          <TextField className="hd-mono" value={f.keyPath} placeholder="~/.ssh/id_ed25519" onChange={(e) => patch({ keyPath: e.target.value })} />
        </LabelledField>
      )}
      {f.auth !== 'agent' && (
        <TextField
          type="password"
          aria-label={f.auth === 'password' ? tr('Пароль') : tr('Фраза ключа, якщо є')}
          value={f.secret}
          placeholder={f.auth === 'password' ? tr('Пароль (збережеться в системному сховищі секретів)') : tr('Фраза ключа, якщо є')}
          onChange={(e) => patch({ secret: e.target.value })}
        />
      )}
      {error && <div className="route-error">{error}</div>}
      <div className="hd-row" style={{ justifyContent: 'flex-end', flex: 'none' }}>
        <Button size="sm" variant="secondary" style={{ flex: 'none' }} onClick={() => onDone(null)}>
          {tr('Скасувати')}
        </Button>
        <Button size="sm" variant="primary" style={{ flex: 'none' }} disabled={!canAddJump(f, saving)} onClick={() => void add()}>
          {tr('Додати й вибрати')}
        </Button>
      </div>
    </div>
  );
}

function CommandEditor({ proxy, onChange }: { proxy: HostProxy; onChange: (p: HostProxy) => void }) {
  const command = proxy.command ?? '';
  const preset = matchingPreset(command);
  return (
    <div className="hd-stack">
      <LabelledField label={tr('Команда для підключення')}>
        <TextField className="hd-mono" spellCheck={false} value={command} onChange={(e) => onChange({ type: 'command', command: e.target.value })} />
      </LabelledField>
      <div className="route-presets">
        <span>{tr('Готові:')}</span>
        {COMMAND_PRESETS.map((p) => (
          <button key={p.label} type="button" className={preset === p ? 'route-preset-on' : ''} onClick={() => onChange({ type: 'command', command: p.command })}>
            {p.label}
          </button>
        ))}
      </div>
      <p className="hd-hint">
        {preset && `${tr(preset.hint)} `}
        {tr('%h — адреса, %p — порт, %r — користувач. Команда виконується на цьому ПК, SSH іде через її ввід і вивід (як ProxyCommand в OpenSSH).')}
      </p>
    </div>
  );
}

function ProxyEditor(props: { proxy: HostProxy; password: string; saved: boolean; onChange: (p: HostProxy) => void; onPassword: (t: string) => void }) {
  const { proxy, onChange } = props;
  const type = proxy.type === 'socks5' ? 'socks5' : 'http';
  return (
    <div className="hd-stack">
      <div className="hd-seg" role="radiogroup">
        {(['http', 'socks5'] as const).map((t) => (
          <button key={t} type="button" role="radio" aria-checked={type === t} className={type === t ? 'hd-seg-on' : ''} onClick={() => onChange(switchProxyType(proxy, t))}>
            {t === 'http' ? 'HTTP' : 'SOCKS5'}
          </button>
        ))}
      </div>
      <AddressPortFields
        addressLabel={tr('Адреса проксі')}
        portLabel={tr('Порт проксі')}
        address={proxy.host ?? ''}
        port={proxy.port ? String(proxy.port) : ''}
        onAddress={(host) => onChange({ ...proxy, host })}
        onPort={(port) => onChange({ ...proxy, port: Number(port) || 0 })}
      />
      <LabelledField label={tr("Користувач (необов'язково)")}>
        <TextField value={proxy.username ?? ''} onChange={(e) => onChange({ ...proxy, username: e.target.value })} />
      </LabelledField>
      {(proxy.username ?? '').trim() !== '' && (
        <TextField
          type="password"
          aria-label={tr('Пароль проксі')}
          value={props.password}
          placeholder={props.saved ? tr('Пароль збережено — залиште порожнім') : tr('Пароль проксі')}
          onChange={(e) => props.onPassword(e.target.value)}
        />
      )}
      <p className="hd-hint">
        {type === 'http'
          ? tr('HTTP-проксі з методом CONNECT (корпоративні проксі, Squid). Пароль — у системному сховищі секретів.')
          : tr('SOCKS5: адресу хоста розв\'язує сам проксі, тож працюють і внутрішні імена. Пароль — у системному сховищі секретів.')}
      </p>
    </div>
  );
}

function StepList({ steps }: { steps: RouteStep[] }) {
  return (
    <ul className="route-steps">
      {steps.map((s, i) => {
        const message = s.status === 'skipped' ? tr('не перевірено — попередній крок не пройшов') : s.message !== null ? tr(s.message) : null;
        return (
          <li key={i} className={`route-step route-step-${s.status}`}>
            <span className="route-step-icon" aria-hidden="true">
              {STEP_ICONS[s.status]}
            </span>
            <span className="route-step-name">{s.name}</span>
            <span className="hd-hint">{s.address}</span>
            {message !== null && <span className={`route-step-msg ${TONE_CLASSES[stepTone(s.status)]}`}>{message}</span>}
          </li>
        );
      })}
      {routeWorks(steps) && <li className="route-ok">{tr('Маршрут працює')}</li>}
    </ul>
  );
}

export function RouteEditor(props: RouteEditorProps) {
  const { route, onRoute } = props;
  const hosts = useCatalogue((s) => s.hosts);
  const [newJump, setNewJump] = useState(false);
  const [checking, setChecking] = useState(false);
  const [steps, setSteps] = useState<RouteStep[] | null>(null);
  const [checkError, setCheckError] = useState<string | null>(null);
  const eligible = eligibleJumpHosts(hosts, props.editedId);
  const chain = jumpChain(route.jumpHostId, hosts);
  const proxyKey = JSON.stringify(route.proxy);
  // Counts route changes: the answer of a check for a route since changed is dropped.
  const routeEdits = useRef(0);
  useEffect(() => {
    routeEdits.current++;
    setSteps(null);
    setCheckError(null);
  }, [route.jumpHostId, proxyKey, props.target]);

  const choose = (value: string) => {
    if (value === 'new') return setNewJump(true);
    setNewJump(false);
    if (value === 'direct') onRoute(selectRoute(route, { kind: 'direct' }));
    else if (value === 'command') onRoute(selectRoute(route, { kind: 'command' }));
    else if (value === 'proxy') onRoute(selectRoute(route, { kind: 'proxy' }));
    else onRoute(selectRoute(route, { kind: 'jump', id: value }));
  };
  const check = async () => {
    const input = props.checkInput();
    if (!input) return;
    const edit = routeEdits.current;
    setChecking(true);
    setSteps(null);
    setCheckError(null);
    try {
      const answer = routeStepsOf(await api.routeCheck(input));
      if (edit === routeEdits.current) setSteps(answer);
    } catch (e) {
      if (edit === routeEdits.current) setCheckError(errorText(e));
    } finally {
      setChecking(false);
    }
  };
  const routed = route.jumpHostId !== null || route.proxy !== null;
  return (
    <div className="route">
      <div className="route-line">
        <span className="route-chip">{tr('Цей ПК')}</span>
        {chain
          .slice(1)
          .reverse()
          .map((h) => (
            <span key={h.id} className="route-line">
              <span className="route-arrow">→</span>
              <span className="route-chip">{h.name}</span>
            </span>
          ))}
        <span className="route-arrow">→</span>
        <select className="hd-select" aria-label={tr('Підключатися через')} value={selectorValue(route, newJump)} onChange={(e) => choose(e.target.value)}>
          <option value="direct">{tr('напряму')}</option>
          {eligible.map((h) => (
            <option key={h.id} value={h.id}>
              {tr('через {0}', h.name)}
            </option>
          ))}
          <option value="new">{tr('+ Новий посередник…')}</option>
          <option value="command">{tr('через команду (ProxyCommand)')}</option>
          <option value="proxy">{tr('через HTTP / SOCKS-проксі')}</option>
        </select>
        {routed && (
          <>
            <span className="route-arrow">→</span>
            <span className="route-chip">{props.target || tr('цей хост')}</span>
          </>
        )}
      </div>
      {!routed && !newJump && (
        <p className="hd-hint">
          {tr('Для внутрішніх серверів, доступних лише через бастіон (як ProxyJump у SSH), — оберіть посередника. Для Cloudflare Tunnel, AWS SSM чи корпоративного проксі — команду або проксі.')}
        </p>
      )}
      {newJump && (
        <NewJump
          groupId={props.groupId}
          user={props.user}
          onDone={(id) => {
            setNewJump(false);
            if (id) onRoute(selectRoute(route, { kind: 'jump', id }));
          }}
        />
      )}
      {route.proxy?.type === 'command' && <CommandEditor proxy={route.proxy} onChange={(p) => onRoute(editProxy(route, p))} />}
      {route.proxy && route.proxy.type !== 'command' && (
        <ProxyEditor
          proxy={route.proxy}
          password={props.proxyPassword}
          saved={props.proxySecretSaved}
          onChange={(p) => onRoute(editProxy(route, p))}
          onPassword={props.onProxyPassword}
        />
      )}
      <div>
        <Button size="sm" variant="secondary" disabled={checking || props.target === ''} onClick={() => void check()}>
          {checking && <Spinner className="route-spinner" />}
          {tr('Перевірити маршрут')}
        </Button>
      </div>
      {checkError && <div className="route-error">{checkError}</div>}
      {steps && <StepList steps={steps} />}
    </div>
  );
}
