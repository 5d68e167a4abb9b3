// The host editor: one modal dialog for a new or a stored SSH, telnet or serial host. It keeps
// the form, checks what the page can, saves, moves the host into its scope, reloads and closes.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import { openFileDialog } from '../../api/fileDialog';
import {
  changedTabs,
  dialogTitle,
  HOST_COLORS,
  initialForm,
  planSave,
  requiredFilled,
  routeCheckInput,
  rowsFor,
  secretSaved,
  switchKind,
  targetLabel,
  type AuthType,
  type EditorTab,
  type HostForm,
  type HostKind,
} from '../../hosts/hostForm';
import { proxyOf } from '../../hosts/hostLabels';
import { osOf } from '../../hosts/osKeys';
import { teamIdOf } from '../../hosts/sections';
import { canEditInTeam, teamTargets, useTeams } from '../../teams/teamsStore';
import { HostHistoryPanel } from '../settings/teams/HostHistoryPanel';
import { SecretReveal } from '../vault/SecretReveal';
import { tagStats } from '../../hosts/tags';
import { tr, UI_LOCALE } from '../../i18n/tr';
import type { HostRow, SshKeyRow } from '../../api/records';
import { keyOptionLabel } from '../../keys/keyLabels';
import { catalogueActions, localChanged, useCatalogue } from '../../stores/catalogue';
import { dialogActions, useDialogs } from '../../stores/dialogs';
import { useSettings } from '../../stores/settings';
import { BUILTIN_THEMES, validCustomThemes } from '../../terminal/themes';
import { Button, LabelledField, TextField } from '../dialogs/controls';
import { DialogFrame } from '../dialogs/DialogFrame';
import { ThemePreview } from '../settings/ThemePreview';
import { RouteEditor } from './RouteEditor';
import { Switch } from '../settings/Switch';
import { TagInput } from './TagInput';
import { UserCertField } from './UserCertField';
import { AddressPortFields } from './AddressPortFields';
import { HostAiPanel } from './HostAiPanel';
import { SerialFields } from './SerialFields';
import './hostDialog.css';

export const AGENT_FORWARD_OK_KEY = 'zarn-agent-forward-warning-ok';

type Patch = (p: Partial<HostForm>) => void;

function Segmented<T extends string>({ value, options, onChange, label }: { value: T; options: [T, string][]; onChange: (v: T) => void; label: string }) {
  return (
    <div className="hd-seg" role="radiogroup" aria-label={label}>
      {options.map(([v, text]) => (
        <button key={v} type="button" role="radio" aria-checked={value === v} className={value === v ? 'hd-seg-on' : ''} onClick={() => onChange(v)}>
          {text}
        </button>
      ))}
    </div>
  );
}

function SecretInput({ f, host, patch }: { f: HostForm; host: HostRow | null; patch: Patch }) {
  const saved = secretSaved(f, host);
  return (
    <div className="hd-stack" style={{ gap: 6 }}>
      <div className="hd-secret">
        <TextField
          type={f.showSecret ? 'text' : 'password'}
          aria-label={tr('Секрет')}
          value={f.secret}
          autoComplete="off"
          placeholder={saved ? tr('•••••• збережено — залиште порожнім, щоб не змінювати') : undefined}
          onChange={(e) => patch({ secret: e.target.value })}
        />
        {f.secret !== '' && (
          <Button size="md" variant="ghost" onClick={() => patch({ showSecret: !f.showSecret })}>
            {f.showSecret ? tr('Сховати') : tr('Показати введене')}
          </Button>
        )}
      </div>
      {f.deleteSecret ? (
        <span className="hd-warn">{tr('Секрет буде видалено після збереження')}</span>
      ) : (
        saved && (
          <button type="button" className="hd-link" onClick={() => patch({ deleteSecret: true, secret: '' })}>
            {tr('Видалити збережений секрет')}
          </button>
        )
      )}
      {saved && host && <SecretReveal hostId={host.id} isPassword={host.auth_type === 'password'} />}
    </div>
  );
}

function MainTab({ f, host, patch }: { f: HostForm; host: HostRow | null; patch: Patch }) {
  const hosts = useCatalogue((s) => s.hosts);
  const groups = useCatalogue((s) => s.groups);
  const stats = useMemo(() => tagStats(hosts, UI_LOCALE), [hosts]);
  const view = useTeams((s) => s.view);
  const teams = view.teams;
  const movable = teamTargets(view);
  const jump = f.kind === 'ssh' && f.route.jumpHostId ? hosts.find((h) => h.id === f.route.jumpHostId) : undefined;
  const scopeGroups = groups.filter((g) => teamIdOf(g) === f.scope);
  const scopes = [...movable.map((t) => ({ id: t.id, name: t.name }))];
  if (f.scope && !scopes.some((s) => s.id === f.scope)) scopes.push({ id: f.scope, name: teams.find((t) => t.id === f.scope)?.name ?? '' });
  const setScope = (scope: string | null) => {
    const group = groups.find((g) => g.id === f.groupId);
    patch({ scope, groupId: group && teamIdOf(group) !== scope ? null : f.groupId });
  };
  const setAuth = (auth: AuthType) => patch({ auth, secret: '', showSecret: false });
  const os = host ? osOf(host) : null;
  return (
    <div className="hd-stack">
      {!host && (
        <Segmented<HostKind>
          label={tr('Тип підключення')}
          value={f.kind}
          options={[
            ['ssh', tr('SSH-сервер')],
            ['telnet', 'Telnet'],
            ['serial', tr('Serial-порт')],
          ]}
          onChange={(kind) => patch(switchKind(f, kind))}
        />
      )}
      {f.kind === 'serial' ? (
        <SerialFields f={f} patch={patch} />
      ) : (
        <AddressPortFields
          autoFocus
          spellCheck={false}
          address={f.address}
          port={f.port}
          placeholder={tr('192.168.1.10 або server.example.com')}
          addressHint={jump ? tr('Адресу пишіть так, як її бачить «{0}» (посередник): зазвичай внутрішня IP, напр. 10.0.0.5, або ім\'я в його мережі.', jump.name) : undefined}
          onAddress={(address) => patch({ address })}
          onPort={(port) => patch({ port })}
        />
      )}
      <div className="hd-row">
        <LabelledField label={tr('Назва')}>
          <TextField
            value={f.name}
            placeholder={f.kind === 'serial' ? f.serialPort.trim() || tr('Консоль комутатора') : f.address.trim() || tr('Мій сервер')}
            onChange={(e) => patch({ name: e.target.value })}
          />
        </LabelledField>
        {f.kind !== 'serial' && (
          <LabelledField label={f.kind === 'telnet' ? tr("Користувач (необов'язково)") : tr('Користувач')}>
            <TextField value={f.user} spellCheck={false} placeholder={f.kind === 'telnet' ? 'admin' : undefined} onChange={(e) => patch({ user: e.target.value })} />
          </LabelledField>
        )}
      </div>
      {f.kind !== 'serial' && (movable.length > 0 || f.scope !== null) && (
        <LabelledField
          label={tr('Де зберігати')}
          hint={f.scope ? tr('Учасники команди побачать адресу, логін, пароль і ключ і зможуть їх змінювати.') : undefined}
        >
          <select className="hd-select" value={f.scope ?? ''} onChange={(e) => setScope(e.target.value || null)}>
            <option value="">{tr('Особисте — лише для вас')}</option>
            {scopes.map((s) => (
              <option key={s.id} value={s.id}>
                {tr('Команда «{0}»', s.name)}
              </option>
            ))}
          </select>
        </LabelledField>
      )}
      <div className="hd-row">
        <LabelledField label={tr('Група')}>
          <select className="hd-select" value={f.groupId ?? ''} onChange={(e) => patch({ groupId: e.target.value || null })}>
            <option value="">{tr('Без групи')}</option>
            {scopeGroups.map((g) => (
              <option key={g.id} value={g.id}>
                {g.name}
              </option>
            ))}
          </select>
        </LabelledField>
        <div className="z-labelled">
          <span className="z-labelled-caption">{tr('Колір')}</span>
          <div className="hd-colors" role="radiogroup" aria-label={tr('Колір')}>
            {HOST_COLORS.map((c) => (
              <button
                key={c}
                type="button"
                role="radio"
                aria-checked={f.color === c}
                aria-label={c}
                className={`hd-color${f.color === c ? ' hd-color-on' : ''}`}
                style={{ background: c }}
                onClick={() => patch({ color: c })}
              />
            ))}
          </div>
        </div>
      </div>
      <TagInput tags={f.tags} text={f.tagText} stats={stats} onChange={(tags, tagText) => patch({ tags, tagText })} />
      {f.kind === 'telnet' && (
        <>
          <p className="hd-warn">{tr('Telnet нічого не шифрує: логін, пароль і все, що ви вводите, йдуть мережею відкритим текстом.')}</p>
          <LabelledField
            label={tr("Пароль (необов'язково)")}
            hint={tr('Zarn сам введе користувача й пароль, коли пристрій попросить («Username:», «Password:») — один раз. Пароль зберігається лише в системному сховищі секретів.')}
          >
            <SecretInput f={f} host={host} patch={patch} />
          </LabelledField>
        </>
      )}
      {f.kind === 'ssh' && <SshAuth f={f} host={host} patch={patch} setAuth={setAuth} />}
      {os && <p className="hd-hint">{tr('Система: {0} — визначено під час підключення', os.name)}</p>}
      <Switch
        label={tr('Робочий сервер (прод)')}
        note={tr('Червона рамка вкладки, питання перед вставкою кількох рядків і перед небезпечними командами.')}
        checked={f.prod}
        onChange={(prod) => patch({ prod })}
      />
    </div>
  );
}

/** "Мої ключі": the user's keys, one pick fills the key path. */
function KeyPicker({ keyPath, onPick }: { keyPath: string; onPick: (path: string) => void }) {
  const [keys, setKeys] = useState<SshKeyRow[]>([]);
  useEffect(() => {
    let live = true;
    api
      .sshKeysList()
      .then((list) => live && Array.isArray(list) && setKeys(list))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  if (keys.length === 0) return null;
  const value = keys.some((k) => k.path === keyPath) ? keyPath : '';
  return (
    <LabelledField label={tr('Мої ключі')}>
      <select className="hd-select" value={value} onChange={(e) => e.target.value && onPick(e.target.value)}>
        <option value="">{tr('Вибрати з моїх ключів…')}</option>
        {keys.map((k) => (
          <option key={k.path} value={k.path}>
            {keyOptionLabel(k)}
          </option>
        ))}
      </select>
    </LabelledField>
  );
}

function SshAuth({ f, host, patch, setAuth }: { f: HostForm; host: HostRow | null; patch: Patch; setAuth: (a: AuthType) => void }) {
  const [fido, setFido] = useState(false);
  useEffect(() => {
    setFido(false);
    const path = f.keyPath.trim();
    if (f.auth !== 'key' || path === '') return;
    let live = true;
    const timer = setTimeout(() => {
      api
        .keyFileInfo(path)
        .then((info) => live && setFido(info?.fido2 === true))
        .catch(() => undefined);
    }, 250);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [f.auth, f.keyPath]);
  const browseKey = async () => {
    try {
      const path = await openFileDialog({ title: tr('Оберіть приватний ключ'), multiple: false, directory: false });
      if (path) patch({ keyPath: path });
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    }
  };
  return (
    <>
      <div className="z-labelled">
        <span className="z-labelled-caption">{tr('Автентифікація')}</span>
        <Segmented<AuthType>
          label={tr('Автентифікація')}
          value={f.auth}
          options={[
            ['password', tr('Пароль')],
            ['key', tr('Приватний ключ')],
            ['agent', tr('SSH-агент')],
          ]}
          onChange={setAuth}
        />
      </div>
      {f.auth === 'key' && (
        <>
          <KeyPicker keyPath={f.keyPath} onPick={(keyPath) => patch({ keyPath })} />
          <LabelledField label={tr('Файл ключа')} hint={tr('OpenSSH (id_ed25519, id_rsa…) або PuTTY (.ppk). Сам ключ не копіюється — зберігається лише шлях.')}>
            <div className="hd-secret">
              <TextField className="hd-mono" spellCheck={false} value={f.keyPath} placeholder="~/.ssh/id_ed25519" onChange={(e) => patch({ keyPath: e.target.value })} />
              <Button size="md" variant="secondary" onClick={() => void browseKey()}>
                {tr('Огляд')}
              </Button>
            </div>
          </LabelledField>
          {fido ? (
            <p className="hd-hint">{tr('Ключ безпеки FIDO2 (YubiKey тощо). При підключенні система попросить торкнутися ключа або ввести PIN — тримайте його під рукою.')}</p>
          ) : (
            <UserCertField keyPath={f.keyPath} certPath={f.certPath} onCertPath={(certPath) => patch({ certPath })} />
          )}
        </>
      )}
      {f.auth === 'agent' && <p className="hd-hint">{tr('Ключі беруться з SSH-агента цього ПК (SSH_AUTH_SOCK).')}</p>}
      {f.auth !== 'agent' && (
        <LabelledField
          label={f.auth === 'key' ? tr('Фраза ключа (якщо є)') : tr('Пароль')}
          hint={tr('Зберігається лише в системному сховищі секретів. Можна не вказувати — застосунок спитає при підключенні.')}
        >
          <SecretInput f={f} host={host} patch={patch} />
        </LabelledField>
      )}
    </>
  );
}

function ConnectTab(props: { f: HostForm; host: HostRow | null; patch: Patch; afterOpen: boolean; setAfterOpen: (o: boolean) => void; onError: (m: string) => void }) {
  const { f, host, patch } = props;
  const storedProxy = host ? proxyOf(host) : null;
  const firstLine = (f.startup.trim() || f.envText.trim()).split('\n')[0];
  const setAgentForward = async (on: boolean) => {
    if (on) {
      const yes = await dialogActions.ask('confirm', {
        title: tr('Пересилати SSH-агент на цей сервер?'),
        message: tr('Поки ви підключені, root на цьому сервері зможе входити вашими ключами на інші сервери. Вмикайте лише для серверів, яким довіряєте.'),
        confirmLabel: tr('Увімкнути'),
        danger: true,
        dontAskKey: AGENT_FORWARD_OK_KEY,
      });
      if (!yes) return;
    }
    patch({ agentForward: on });
  };
  return (
    <div className="hd-stack">
      <RouteEditor
        editedId={f.id}
        route={f.route}
        proxyPassword={f.proxyPassword}
        proxySecretSaved={host?.has_proxy_secret === true && storedProxy !== null && storedProxy.type !== 'command'}
        groupId={f.groupId}
        user={f.user}
        target={targetLabel(f)}
        onRoute={(route) => patch({ route })}
        onProxyPassword={(proxyPassword) => patch({ proxyPassword })}
        checkInput={() => {
          const r = routeCheckInput(f);
          if (r.ok) return r.input;
          props.onError(r.message);
          return null;
        }}
      />
      <Switch label={tr('Лише файли (SFTP)')} checked={f.sftpOnly} onChange={(sftpOnly) => patch({ sftpOnly, tab: 'connect' })} />
      {!f.sftpOnly && <Switch label={tr('Пересилати SSH-агент (agent forwarding)')} checked={f.agentForward} onChange={(on) => void setAgentForward(on)} />}
      <Switch label={tr('Стиснення трафіку')} checked={f.compress} onChange={(compress) => patch({ compress })} />
      {!f.sftpOnly && (
        <LabelledField label={tr('Сесія переживає обрив')}>
          <select className="hd-select" value={f.attach} onChange={(e) => patch({ attach: e.target.value })}>
            <option value="">{tr('Ні — звичайний shell')}</option>
            <option value="tmux">{tr('Так, через tmux')}</option>
            <option value="screen">{tr('Так, через screen')}</option>
          </select>
        </LabelledField>
      )}
      {!f.sftpOnly && (
        <details className="hd-details" open={props.afterOpen} onToggle={(e) => props.setAfterOpen((e.currentTarget as HTMLDetailsElement).open)}>
          <summary>
            {tr('Після підключення')}
            {!props.afterOpen && firstLine && <small>{firstLine}</small>}
          </summary>
          <div className="hd-stack">
            <LabelledField label={tr('Команда після підключення')}>
              <textarea
                className="hd-textarea"
                rows={rowsFor(f.startup, 1, 5)}
                spellCheck={false}
                value={f.startup}
                placeholder="cd /var/www && tmux attach || tmux"
                onChange={(e) => patch({ startup: e.target.value })}
              />
            </LabelledField>
            <LabelledField label={tr('Змінні оточення')}>
              <textarea
                className="hd-textarea"
                rows={rowsFor(f.envText, 2, 5)}
                spellCheck={false}
                value={f.envText}
                placeholder={'LANG=uk_UA.UTF-8\nLC_EDITOR=vim'}
                onChange={(e) => patch({ envText: e.target.value })}
              />
            </LabelledField>
          </div>
        </details>
      )}
    </div>
  );
}

function LookTab({ f, patch }: { f: HostForm; patch: Patch }) {
  const globalId = useSettings((s) => s.themeId);
  const themes = [...BUILTIN_THEMES, ...validCustomThemes()];
  const global = themes.find((t) => t.id === globalId) ?? BUILTIN_THEMES[0];
  const missing = f.themeId !== '' && !themes.some((t) => t.id === f.themeId);
  const shown = themes.find((t) => t.id === f.themeId) ?? global;
  return (
    <div className="hd-stack">
      <LabelledField label={tr('Тема терміналу')}>
        <select className="hd-select" value={f.themeId} onChange={(e) => patch({ themeId: e.target.value })}>
          {missing && <option value={f.themeId}>{f.themeId}</option>}
          <option value="">{tr('Як у налаштуваннях ({0})', global.name)}</option>
          {themes.map((t) => (
            <option key={t.id} value={t.id}>
              {t.name}
            </option>
          ))}
        </select>
      </LabelledField>
      <ThemePreview theme={shown} />
      <details className="hd-details" open>
        <summary>{tr('Нотатка')}</summary>
        <textarea
          className="hd-textarea"
          rows={rowsFor(f.note, 3, 10)}
          value={f.note}
          placeholder={tr('Як зайти, де логи, кого кликати, що не чіпати…')}
          onChange={(e) => patch({ note: e.target.value })}
        />
        <p className="hd-hint">{tr('Підтримується Markdown: **жирний**, `код`, списки, посилання.')}</p>
      </details>
    </div>
  );
}

export interface HostDialogProps {
  host: HostRow | null;
  groupId: string | null;
  teamId: string | null;
}

export function HostDialog({ host, groupId, teamId }: HostDialogProps) {
  const groups = useCatalogue((s) => s.groups);
  const [f, setF] = useState<HostForm>(() => initialForm(host, groupId, teamId, groups));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [afterOpen, setAfterOpen] = useState(true);
  const [start] = useState(() => formText(f));
  const leaving = useRef(false);
  const patch: Patch = (p) => setF((x) => ({ ...x, ...p }));
  const view = useTeams((s) => s.view);
  const editable = canEditInTeam(host ? teamIdOf(host) : f.scope, view);
  const dots = changedTabs(f);
  const tabs: [EditorTab, string][] = [['main', tr('Основне')]];
  if (f.kind === 'ssh') tabs.push(['connect', tr('Підключення')]);
  if (f.kind === 'ssh' && !f.sftpOnly) tabs.push(['ai', tr('AI-агент')]);
  tabs.push(['look', tr('Вигляд і нотатка')]);
  const historyTeam = host ? view.teams.find((t) => t.id === teamIdOf(host) && (t.role === 'owner' || t.role === 'admin') && t.has_key) : undefined;
  if (historyTeam) tabs.push(['history', tr('Історія')]);
  const tab = tabs.some(([t]) => t === f.tab) ? f.tab : 'main';

  const save = async () => {
    if (saving || !requiredFilled(f)) return;
    setError(null);
    const plan = planSave(f, host);
    if (!plan.ok) {
      if (plan.tab) patch({ tab: plan.tab });
      if (plan.afterSection) setAfterOpen(true);
      setError(plan.message);
      return;
    }
    setSaving(true);
    try {
      const saved = await api.saveHost(plan.input);
      // A host saved but not moved is not created twice by saving again.
      patch({ id: saved.id });
      if (plan.moveTo) await api.moveToTeam('host', saved.id, plan.moveTo.teamId);
      await catalogueActions.load();
      dialogActions.closeHostDialog();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setSaving(false);
    }
  };
  const forgetKey = async () => {
    if (!host) return;
    const yes = await dialogActions.ask('confirm', {
      title: tr('Забути ключ сервера?'),
      message: tr(
        'Робіть це, лише якщо точно знаєте, що ключ сервера змінився легітимно (перевстановлення ОС тощо). Під час наступного підключення ви знову побачите відбиток для підтвердження.',
      ),
      confirmLabel: tr('Забути ключ'),
      danger: true,
    });
    if (!yes) return;
    try {
      await api.forgetHostKey(host.id);
      // Trust stores travel with the sync.
      localChanged();
      dialogActions.toast(tr('Ключ сервера видалено з довірених'));
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    }
  };
  // Escape, the cross or a press beside the dialog ask before typed input is dropped.
  const leave = async () => {
    if (leaving.current) return;
    if (formText(f) !== start) {
      leaving.current = true;
      const yes = await dialogActions.ask('confirm', {
        title: tr('Відкинути зміни?'),
        message: tr('Введене в цьому вікні буде втрачено.'),
        confirmLabel: tr('Відкинути'),
        danger: true,
      });
      leaving.current = false;
      if (!yes) return;
    }
    dialogActions.closeHostDialog();
  };
  // Enter in a one-line field saves; the tag input keeps its own Enter.
  const onKeyDown = (e: KeyboardEvent) => {
    const t = e.target as HTMLElement;
    if (e.key !== 'Enter' || e.defaultPrevented || t.tagName !== 'INPUT' || (t as HTMLInputElement).type === 'checkbox') return;
    e.preventDefault();
    void save();
  };
  const footer: ReactNode = (
    <>
      {host?.kind === 'ssh' && (
        <Button className="hd-foot-left" variant="ghost" title={tr('Видалити збережений ключ сервера')} onClick={() => void forgetKey()}>
          {tr('Забути ключ сервера')}
        </Button>
      )}
      <Button variant="secondary" onClick={() => dialogActions.closeHostDialog()}>
        {tr('Скасувати')}
      </Button>
      <Button variant="primary" disabled={saving || !requiredFilled(f) || !editable} onClick={() => void save()}>
        {tr('Зберегти')}
      </Button>
    </>
  );
  return (
    <DialogFrame title={dialogTitle(host)} width={520} onClose={() => void leave()} footer={footer}>
      <div onKeyDown={onKeyDown}>
        <div className="hd-tabs" role="tablist">
          {tabs.map(([t, label]) => (
            <button key={t} type="button" role="tab" aria-selected={tab === t} className={`hd-tab${tab === t ? ' hd-tab-on' : ''}`} onClick={() => patch({ tab: t })}>
              {label}
              {dots.has(t) && <span className="hd-dot" title={tr('Тут є змінені налаштування')} />}
            </button>
          ))}
        </div>
        {tab === 'main' && <MainTab f={f} host={host} patch={patch} />}
        {tab === 'connect' && <ConnectTab f={f} host={host} patch={patch} afterOpen={afterOpen} setAfterOpen={setAfterOpen} onError={setError} />}
        {tab === 'ai' && <HostAiPanel ai={f.ai} host={host} update={(change) => setF((x) => ({ ...x, ai: change(x.ai) }))} />}
        {tab === 'look' && <LookTab f={f} patch={patch} />}
        {tab === 'history' && historyTeam && host && <HostHistoryPanel team={historyTeam} hostId={host.id} />}
        {error && (
          <div className="hd-error" role="alert">
            {error}
          </div>
        )}
      </div>
    </DialogFrame>
  );
}

// The form as typed, without which of its tabs is shown.
function formText(f: HostForm): string {
  const { tab: _shown, ...rest } = f;
  return JSON.stringify(rest);
}

/** The editor while the store has it open: a fresh form for every host it is opened for. */
export function HostDialogHost() {
  const dialog = useDialogs((s) => s.hostDialog);
  if (!dialog.open) return null;
  return <HostDialog key={dialog.host?.id ?? 'new'} host={dialog.host} groupId={dialog.groupId} teamId={dialog.teamId ?? null} />;
}
