// The settings window: the sections in a list on the left, the chosen one on the right. Every
// change applies at once through the preferences store; "Готово" only closes.
import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { api } from '../../api/api';
import { LanguagePicker } from '../../i18n/LanguagePicker';
import { tr } from '../../i18n/tr';
import { useCatalogue } from '../../stores/catalogue';
import { settingsStore, useSettings, type Settings } from '../../stores/settings';
import { useSignIn } from '../../stores/signin';
import { dialogActions } from '../../stores/dialogs';
import { Button } from '../dialogs/controls';
import { CloudIcon, ContrastIcon, ImportIcon, InfoIcon, KeyIcon, SwapIcon, TeamIcon, TerminalIcon } from '../dialogs/icons';
import { DialogFrame } from '../dialogs/DialogFrame';
import { AccountSettings } from './account/AccountSettings';
import { AgentSection } from './AgentSection';
import { BackupSection } from './BackupSection';
import { AppearanceSection } from './AppearanceSection';
import { HighlightSettings } from './HighlightSettings';
import { ExitCodeLines } from './ExitCodeLines';
import { KeysSection } from './KeysSection';
import { KnownHostsSection } from './KnownHostsSection';
import { LockSettings } from './LockSettings';
import { LogSettingsSection } from './LogSettingsSection';
import { ServerFilesSection } from './ServerFilesSection';
import { SettingGroup, SettingSelect, SettingSwitch } from './SettingControls';
import { TeamsSettings } from './teams/TeamsSettings';
import { UpdatesSection } from './UpdatesSection';
import './keys.css';
import './settings.css';

export type SectionId = 'account' | 'appearance' | 'terminal' | 'connections' | 'security' | 'teams' | 'about';

interface Section {
  id: SectionId;
  title: string;
  icon: ReactNode;
}

/** The sections offered, in the list's order. The account section needs a build that can sign
 * in; teams need a signed-in account, which is proof enough of the maker's service (a build
 * naming no OAuth client still signs in through a test service). */
export function settingsSections(signedIn = false, configured = false): Section[] {
  return [
    ...(configured ? [{ id: 'account' as const, title: tr('Акаунт і синхронізація'), icon: <CloudIcon /> }] : []),
    ...(signedIn ? [{ id: 'teams' as const, title: tr('Команди'), icon: <TeamIcon /> }] : []),
    { id: 'appearance', title: tr('Вигляд'), icon: <ContrastIcon /> },
    { id: 'terminal', title: tr('Термінал'), icon: <TerminalIcon /> },
    { id: 'connections', title: tr('Підключення'), icon: <SwapIcon /> },
    { id: 'security', title: tr('Безпека'), icon: <KeyIcon /> },
    { id: 'about', title: tr('Про програму'), icon: <InfoIcon /> },
  ];
}

export const NOTIFY_AFTER_CHOICES = [10, 30, 60, 300] as const;

/** "{0} с" below a minute, "{0} хв" from one. */
export function notifyAfterLabel(seconds: number): string {
  return seconds < 60 ? tr('{0} с', seconds) : tr('{0} хв', seconds / 60);
}

function useSwitch<K extends keyof Settings>(key: K): [boolean, (v: boolean) => void] {
  const value = useSettings((s) => s[key]) as unknown as boolean;
  return [value, (v) => settingsStore.getState().set({ [key]: v } as Partial<Settings>)];
}

function TerminalSection() {
  const [copyOnSelect, setCopyOnSelect] = useSwitch('copyOnSelect');
  const [rightClickPaste, setRightClickPaste] = useSwitch('rightClickPaste');
  const [osc52, setOsc52] = useSwitch('osc52');
  const [historySuggest, setHistorySuggest] = useSwitch('historySuggest');
  const [autoReconnect, setAutoReconnect] = useSwitch('autoReconnect');
  const [restoreTabs, setRestoreTabs] = useSwitch('restoreTabs');
  const [resourceMonitor, setResourceMonitor] = useSwitch('resourceMonitor');
  const [notifyDone, setNotifyDone] = useSwitch('notifyDone');
  const [agentNotify, setAgentNotify] = useSwitch('agentNotify');
  const notifyAfter = useSettings((s) => s.notifyAfter);
  const localShell = useSettings((s) => s.localShell);
  const shells = useCatalogue((s) => s.localHosts);
  const shellIds = shells.map((h) => h.id.replace(/^local:/, ''));
  const shownShell = localShell !== null && shellIds.includes(localShell) ? localShell : shellIds[0];
  return (
    <div className="settings-section">
      <SettingGroup title={tr('Введення й буфер')}>
        <SettingSwitch label={tr('Копіювати при виділенні')} hint={tr('Виділений мишкою текст одразу потрапляє в буфер обміну')} value={copyOnSelect} onChange={setCopyOnSelect} />
        <SettingSwitch label={tr('Вставка правою кнопкою миші')} hint={tr('Права кнопка вставляє в термінал текст із буфера обміну')} value={rightClickPaste} onChange={setRightClickPaste} />
        <SettingSwitch
          label={tr('Програми на сервері можуть копіювати в буфер')}
          hint={tr('tmux, vim, Claude CLI (OSC 52) — лише запис, читати ваш буфер вони не можуть')}
          value={osc52}
          onChange={setOsc52}
        />
        <SettingSwitch label={tr('Підказки в терміналі')} hint={tr('Історія, теки, файли, команди сервера й сніпети — над рядком вводу')} value={historySuggest} onChange={setHistorySuggest} />
      </SettingGroup>
      <SettingGroup title={tr("З'єднання")}>
        <SettingSwitch label={tr("Перепідключатися при втраті зв'язку")} hint={tr('Після обриву Wi-Fi чи сну ноутбука. Після exit — ні')} value={autoReconnect} onChange={setAutoReconnect} />
        <SettingSwitch label={tr('Відкривати вкладки минулого запуску')} hint={tr('Хости й розділений екран — без виводу й паролів')} value={restoreTabs} onChange={setRestoreTabs} />
        <SettingSwitch label={tr('Ресурси сервера під терміналом')} hint={tr("Процесор, пам'ять, диски й мережа сервера — під SSH-терміналом")} value={resourceMonitor} onChange={setResourceMonitor} />
        {shells.length >= 2 && (
          <SettingSelect
            label={tr('Локальний термінал')}
            hint={tr('Що відкривати за Ctrl+Shift+`')}
            listLabel={tr('Оболонка локального терміналу')}
            value={shownShell}
            options={shells.map((h, i) => ({ value: shellIds[i], text: h.name }))}
            onChange={(id) => settingsStore.getState().set({ localShell: id })}
          />
        )}
      </SettingGroup>
      <HighlightSettings />
      <SettingGroup title={tr('Сповіщення')}>
        <SettingSwitch
          label={tr('Сповіщати про завершення довгих команд')}
          hint={tr('Системне сповіщення, коли команда у фоні закінчилась або питає «[Y/n]»')}
          value={notifyDone}
          onChange={setNotifyDone}
          help={tr('Якщо команда (apt upgrade, збірка, бекап) у фоновій вкладці або при згорнутому Zarn закінчилась чи питає «[Y/n]» — системне сповіщення і позначка на вкладці')}
        />
        {notifyDone && (
          <SettingSelect
            label={tr('Довга — від')}
            listLabel={tr('Довга команда — від')}
            value={notifyAfter}
            options={NOTIFY_AFTER_CHOICES.map((s) => ({ value: s, text: notifyAfterLabel(s) }))}
            onChange={(seconds) => settingsStore.getState().set({ notifyAfter: seconds })}
          />
        )}
        <ExitCodeLines />
        <SettingSwitch
          label={tr('Сповіщати, коли AI-агент чекає на вас')}
          value={agentNotify}
          onChange={setAgentNotify}
          help={
            <>
              <p>{tr('Claude Code просить дозволу, чекає на відповідь або закінчив — позначка на вкладці й системне сповіщення')}</p>
              <p>{tr('Працює для хостів, де у вікні хоста → «AI-агент» увімкнено сповіщення від Claude Code (хуки на сервері)')}</p>
            </>
          }
        />
      </SettingGroup>
      <LogSettingsSection />
    </div>
  );
}

function ConnectionsSection() {
  const [hostReach, setHostReach] = useSwitch('hostReach');
  return (
    <div className="settings-section">
      <SettingGroup title={tr('Список хостів')}>
        <SettingSwitch label={tr('Показувати доступність хостів')} value={hostReach} onChange={setHostReach} />
      </SettingGroup>
      <div className="keys-dialog">
        <KeysSection />
        <KnownHostsSection />
        <AgentSection />
      </div>
      <ServerFilesSection />
      <SettingGroup title={tr('Імпорт хостів')}>
        <div className="setting-row">
          <span className="setting-text">
            <span className="setting-hint">{tr('Перенести збережені сесії з PuTTY, хости з ~/.ssh/config, пристрої з Tailscale і сервери з Hetzner, DigitalOcean, AWS')}</span>
          </span>
          <Button size="sm" onClick={() => dialogActions.setImport(true)}>
            <ImportIcon /> {tr('Імпортувати…')}
          </Button>
        </div>
      </SettingGroup>
    </div>
  );
}

/** The version and the maker's site, as the program hands them to the page. */
export function aboutInfo(): { version: string; site: string } {
  const about = (globalThis as { __zarnAbout?: { version?: unknown; site?: unknown } }).__zarnAbout;
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  return { version: text(about?.version), site: text(about?.site) };
}

function siteName(site: string): string {
  try {
    return new URL(site).host;
  } catch {
    return '';
  }
}

function AboutSection() {
  const { version, site } = aboutInfo();
  const name = siteName(site);
  return (
    <div className="settings-section">
      <div className="about-card">
        <img className="about-icon" src="/zarn-icon.png" alt="" width={48} height={48} />
        <div>
          <div className="about-name">
            Zarn {version !== '' && <span className="about-version">{version}</span>}
          </div>
          <div className="about-line">{tr('SSH і SFTP клієнт')}</div>
          {name !== '' && (
            <button type="button" className="about-link" onClick={() => void api.openHubra().catch(() => undefined)}>
              {name}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

export function SettingsWindow({ onClose }: { onClose: () => void }) {
  const signedIn = useSignIn((s) => s.account !== null);
  const configured = useSignIn((s) => s.configured);
  const sections = settingsSections(signedIn, configured);
  const [chosen, setChosen] = useState<SectionId>('appearance');
  // A section no longer offered (teams after signing out) leaves the content empty.
  const offered = sections.some((s) => s.id === chosen);
  // Each section opens at its top, whatever the one before was scrolled to.
  const contentRef = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (contentRef.current) contentRef.current.scrollTop = 0;
  }, [chosen]);
  const content: Record<SectionId, () => ReactNode> = {
    account: () => <AccountSettings closeSettings={onClose} />,
    appearance: () => (
      <>
        <AppearanceSection />
        <LanguagePicker />
      </>
    ),
    terminal: () => <TerminalSection />,
    connections: () => <ConnectionsSection />,
    security: () => (
      <>
        <LockSettings closeSettings={onClose} />
        <BackupSection />
      </>
    ),
    teams: () => <TeamsSettings />,
    about: () => (
      <>
        <AboutSection />
        <UpdatesSection />
      </>
    ),
  };
  return (
    <DialogFrame
      title={tr('Налаштування')}
      width={840}
      onClose={onClose}
      footer={
        <Button variant="primary" onClick={onClose}>
          {tr('Готово')}
        </Button>
      }
    >
      <div className="settings-window" data-settings-window>
        <nav className="settings-nav">
          {sections.map((s) => (
            <button
              key={s.id}
              type="button"
              className={`settings-nav-item${s.id === chosen ? ' settings-nav-chosen' : ''}`}
              aria-current={s.id === chosen ? 'page' : undefined}
              onClick={() => setChosen(s.id)}
            >
              <span className="settings-nav-icon" aria-hidden="true">
                {s.icon}
              </span>
              {s.title}
            </button>
          ))}
        </nav>
        <div ref={contentRef} className="settings-content" data-section={chosen}>
          {offered && content[chosen]()}
        </div>
      </div>
    </DialogFrame>
  );
}

export function SettingsWindowHost() {
  const open = useSettings((s) => s.open);
  if (!open) return null;
  return <SettingsWindow onClose={() => settingsStore.getState().setOpen(false)} />;
}
