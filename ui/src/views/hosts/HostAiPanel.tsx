// The host editor's "AI-агент" tab: which agent the host's agent tabs start and how, where pasted
// files go, the Claude Code hooks on the server, and which tools the server was found to have.
import { useEffect, useRef, useState } from 'react';
import { AGENT_SPECS, agentDisplayName, agentSpec, CUSTOM_AGENT, liveSessionOf } from '../../agents/agents';
import { chooseAgent, uploadsChoice, uploadsFor, type HostAiValue, type UploadsChoice } from '../../agents/hostAi';
import { insertInstallCommand } from '../../terminal/insertInstallCommand';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { HostRow } from '../../api/records';
import { rowsFor } from '../../hosts/hostForm';
import { tr, UI_LOCALE } from '../../i18n/tr';
import { catalogueActions, hostById, useCatalogue } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { useTabs } from '../../stores/tabStore';
import { Button, LabelledField, Spinner, TextField } from '../dialogs/controls';
import { Switch } from '../settings/Switch';

const TMUX = 'tmux';
const text = (v: unknown) => (typeof v === 'string' ? v : '');

export interface AiSeen {
  tools: string[];
  at: number;
}

export function aiSeenOf(host: HostRow | undefined): AiSeen | null {
  const seen = host?.ai_seen as { tools?: unknown; at?: unknown } | null | undefined;
  if (!seen || typeof seen !== 'object' || !Array.isArray(seen.tools) || typeof seen.at !== 'number') return null;
  return { tools: seen.tools.filter((t): t is string => typeof t === 'string'), at: seen.at };
}

/** The tools the detection block lists: the chosen agent first, the other agents, then tmux. */
export function detectionTools(agent: string): string[] {
  const known = AGENT_SPECS.map((a) => a.id);
  const first = known.includes(agent) ? [agent] : [];
  return [...first, ...known.filter((id) => id !== agent), TMUX];
}

/** Which absent tool gets an install button: the chosen agent and tmux, or any tool while no
 * known agent is chosen. */
export function offersInstall(tool: string, agent: string): boolean {
  return tool === agent || tool === TMUX || !agentSpec(agent);
}


/** The Claude Code hooks on the server of session S: whether they are there, and the switch. */
export function ClaudeHooksCard({ sessionId }: { sessionId: string | null }) {
  const [installed, setInstalled] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(false);
  const current = useRef(sessionId);
  useEffect(() => {
    current.current = sessionId;
    setInstalled(null);
    setBusy(false);
    if (!sessionId) return;
    let live = true;
    api
      .agentHooks(sessionId, null)
      .then((r) => live && typeof r === 'boolean' && setInstalled(r))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [sessionId]);
  const change = async (set: boolean) => {
    const s = sessionId;
    if (!s) return;
    setBusy(true);
    try {
      const r = await api.agentHooks(s, set);
      if (current.current !== s) return;
      if (typeof r === 'boolean') setInstalled(r);
      dialogActions.toast(set ? tr('Сповіщення від Claude Code увімкнено на сервері') : tr('Хуки Zarn прибрано з ~/.claude/settings.json'));
    } catch (e) {
      if (current.current === s) dialogActions.toast(errorText(e), 'error');
    } finally {
      if (current.current === s) setBusy(false);
    }
  };
  let status = tr('підключіться до хоста');
  if (sessionId) status = installed === null ? '…' : installed ? tr('увімкнено на сервері') : tr('не налаштовано');
  return (
    <div className="ai-card" data-hooks-card>
      <div className="ai-card-head">
        <span className="ai-card-title">{tr('Сповіщення від Claude Code')}</span>
        <span className={installed ? 'ai-card-status ai-ok' : 'ai-card-status'}>{status}</span>
        {sessionId && installed !== null && (
          <Button size="sm" variant={installed ? 'ghost' : 'primary'} disabled={busy} onClick={() => void change(!installed)}>
            {installed ? tr('Прибрати') : tr('Увімкнути на сервері')}
          </Button>
        )}
      </div>
      <p className="hd-hint">
        {tr(
          'Zarn додасть у ~/.claude/settings.json на сервері чотири хуки (UserPromptSubmit, Notification, Stop, SessionEnd): вони записують стан агента у ~/.zarn/agents/, а Zarn показує «чекає на вас» / «готово» і сповіщає. Ваші налаштування й хуки лишаються; перед зміною — копія settings.json.zarn-bak.',
        )}
      </p>
    </div>
  );
}

/** "На сервері": when the host was last checked, the check itself, and the tools found. */
function DetectionBlock({ hostId, agent, sessionId }: { hostId: string; agent: string; sessionId: string | null }) {
  const host = useCatalogue((s) => hostById(s, hostId));
  const seen = aiSeenOf(host);
  const [running, setRunning] = useState(false);
  const check = async () => {
    if (!sessionId) return;
    setRunning(true);
    try {
      await api.aiDetect(sessionId);
      await catalogueActions.refreshQuiet();
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    } finally {
      setRunning(false);
    }
  };
  const install = (tool: string) => {
    dialogActions.closeHostDialog();
    void insertInstallCommand(hostId, tool);
  };
  return (
    <div className="ai-card" data-detection>
      <div className="ai-card-head">
        <span className="ai-card-title">{tr('На сервері')}</span>
        <span className="ai-card-status">
          {seen ? tr('перевірено {0}', new Date(seen.at * 1000).toLocaleString(UI_LOCALE)) : tr('ще не перевіряли — Zarn перевіряє під час підключення')}
        </span>
        <Button
          size="sm"
          disabled={!sessionId || running}
          title={sessionId ? tr('Перевірити ще раз') : tr('Підключіться до хоста, щоб перевірити')}
          onClick={() => void check()}
        >
          {running && <Spinner className="ai-spinner" />}
          {tr('Перевірити')}
        </Button>
      </div>
      {seen && (
        <ul className="ai-tools">
          {detectionTools(agent).map((tool) => {
            const present = seen.tools.includes(tool);
            return (
              <li key={tool} className={present ? 'ai-tool ai-tool-present' : 'ai-tool'} data-tool={tool}>
                <span className="ai-tool-mark" aria-label={present ? tr('є') : tr('немає')}>
                  {present ? '✓' : '✕'}
                </span>
                <span className="ai-tool-name">{tool === TMUX ? TMUX : agentDisplayName(tool)}</span>
                {!present && offersInstall(tool, agent) && (
                  <Button size="sm" variant="ghost" title={tr('Надрукувати в терміналі цього хоста команду встановлення (Enter натискаєте ви)')} onClick={() => install(tool)}>
                    {tr('Вставити команду встановлення')}
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

export interface HostAiPanelProps {
  ai: HostAiValue;
  /** The saved host, or null for a new one. */
  host: HostRow | null;
  /** Changes the value from its current state (a confirmation may answer late). */
  update: (change: (ai: HostAiValue) => HostAiValue) => void;
}

export function HostAiPanel({ ai, host, update }: HostAiPanelProps) {
  const agent = text(ai.agent);
  const spec = agentSpec(agent);
  const custom = agent === CUSTOM_AGENT;
  const uploads = text(ai.uploads);
  const choice = uploadsChoice(uploads);
  const sessionId = useTabs((s) => (host ? liveSessionOf(s.tabs, host.id) : null));
  const set = (p: HostAiValue) => update((a) => ({ ...a, ...p }));
  const setYolo = async (on: boolean) => {
    if (on) {
      const yes = await dialogActions.ask('confirm', {
        title: tr('Запускати агента без запитів дозволу?'),
        message: tr(
          'Агент виконуватиме команди й змінюватиме файли на сервері, не питаючи вас. Помилка чи підкинута в код інструкція може видалити дані або зламати сервер. Вмикайте лише на тестових серверах чи в ізольованому середовищі.',
        ),
        confirmLabel: tr('Увімкнути'),
        danger: true,
      });
      if (!yes) return;
    }
    set({ yolo: on });
  };
  const chooseUploads = (c: UploadsChoice) => set({ uploads: uploadsFor(c) });
  return (
    <div className="hd-stack" data-ai-panel>
      <p className="hd-hint">
        {tr(
          "Zarn відкриє вкладку в сесії tmux «zarn-<агент>» і сам запустить там агента. Після обриву зв'язку вкладка повернеться в ту саму сесію — агент на сервері працює далі. Коли агент завершиться, ви лишаєтесь у shell.",
        )}
      </p>
      <LabelledField label={tr('Агент')}>
        <select className="hd-select" value={agent} onChange={(e) => update((a) => chooseAgent(a, e.target.value))}>
          <option value="">{tr('Немає')}</option>
          {AGENT_SPECS.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name}
            </option>
          ))}
          <option value={CUSTOM_AGENT}>{tr('Своя команда')}</option>
        </select>
      </LabelledField>
      {agent !== '' && (
        <>
          <LabelledField label={tr('Тека проєкту')} hint={tr('Шлях на сервері: /… або ~/…. Порожньо — домашня тека.')}>
            <TextField className="hd-mono" spellCheck={false} value={text(ai.dir)} placeholder="~/projects/app" onChange={(e) => set({ dir: e.target.value })} />
          </LabelledField>
          {custom && (
            <LabelledField label={tr('Команда агента')} hint={tr('Zarn набере її в новій сесії, як «Команду після підключення». Кілька рядків — кілька команд.')}>
              <textarea
                className="hd-textarea"
                rows={rowsFor(text(ai.custom), 1, 4)}
                spellCheck={false}
                value={text(ai.custom)}
                placeholder="aider --model sonnet"
                onChange={(e) => set({ custom: e.target.value })}
              />
            </LabelledField>
          )}
          {spec && <Switch label={tr('Продовжити останню розмову')} note={spec.resumeFlag} checked={ai.resume === true} onChange={(resume) => set({ resume })} />}
          {spec?.yoloFlag && (
            <Switch danger label={tr('Без запитів дозволу — небезпечно')} note={spec.yoloFlag} checked={ai.yolo === true} onChange={(on) => void setYolo(on)} />
          )}
          <Switch
            label={tr('Подвійний клік відкриває агента')}
            note={tr('Права кнопка на хості — завжди обидва варіанти: з агентом і без.')}
            checked={ai.plain_open !== true}
            onChange={(on) => set({ plain_open: !on })}
          />
        </>
      )}
      <LabelledField
        label={tr('Вставлені файли')}
        hint={tr(
          'Ctrl+V зі скриншотом або файл, перетягнутий на термінал: Zarn вивантажить його на сервер у цю теку й вставить шлях у рядок — без Enter. Працює в будь-якій SSH-вкладці хоста.',
        )}
      >
        <select className="hd-select" value={choice} onChange={(e) => chooseUploads(e.target.value as UploadsChoice)}>
          <option value="default">~/.zarn/uploads</option>
          {agent !== '' && <option value="project">{tr('Тека проєкту')}</option>}
          <option value="custom">{tr('Своя тека…')}</option>
        </select>
      </LabelledField>
      {choice === 'custom' && (
        <TextField className="hd-mono" spellCheck={false} aria-label={tr('Своя тека…')} value={uploads} placeholder="~/inbox" onChange={(e) => set({ uploads: e.target.value })} />
      )}
      {host && agent === 'claude' && <ClaudeHooksCard sessionId={sessionId} />}
      {host && <DetectionBlock hostId={host.id} agent={agent} sessionId={sessionId} />}
    </div>
  );
}
