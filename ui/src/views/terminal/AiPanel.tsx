// The assistant of an SSH tab: the bar's switch between the terminal and the assistant, and the
// panel that takes the bar's place, with its popover above (sign-in notice, consent card, answer
// card or the host's recent commands) and the request row. A command is only ever pasted.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { errorText } from '../../api/errors';
import type { HostRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import { useSignIn } from '../../stores/signin';
import { tabActions } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { DANGER_TEXTS } from '../../terminal/guards';
import { terminalRegistry } from '../../terminal/registry';
import { WarningIcon } from '../dialogs/icons';
import {
  askAssistant,
  closePanel,
  fixContext,
  fixPrompt,
  giveConsent,
  hasConsent,
  lineCount,
  MAX_INPUT,
  pasteCommand,
  selectionChip,
  selectionText,
  useRecentCommands,
  type AiAnswer,
  type AiRequest,
} from './aiPanel';
import './aiPanel.css';

const SECONDARY = 'z-btn z-btn-sm z-btn-secondary';
const PRIMARY = 'z-btn z-btn-sm z-btn-primary';
const DANGER = 'z-btn z-btn-sm z-btn-danger';

const SparkIcon = () => (
  <svg width="12" height="12" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" aria-hidden="true">
    <path d="M8 1.5l1.6 4.9 4.9 1.6-4.9 1.6L8 14.5l-1.6-4.9L1.5 8l4.9-1.6z" />
  </svg>
);

const ShieldIcon = () => (
  <svg width="11" height="11" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinejoin="round" aria-hidden="true">
    <path d="M8 1.5l5.5 2v4.3c0 3.2-2.3 5.6-5.5 6.7-3.2-1.1-5.5-3.5-5.5-6.7V3.5z" />
  </svg>
);

/** The two-way switch of the bar: the plain terminal or the assistant. */
export function AiSwitch({ tab }: { tab: Tab }) {
  const open = !!tab.aiOpen;
  const connected = tab.status === 'connected';
  return (
    <span className="ai-switch" role="group">
      <button
        type="button"
        className={open ? 'ai-switch-part' : 'ai-switch-part ai-switch-on'}
        data-ai-switch="terminal"
        aria-pressed={!open}
        title={tr('Ручне введення в термінал')}
        onClick={() => closePanel(tab.id)}
      >
        {tr('Термінал')}
      </button>
      <button
        type="button"
        className={open ? 'ai-switch-part ai-switch-on' : 'ai-switch-part'}
        data-ai-switch="ai"
        aria-pressed={open}
        disabled={!connected}
        title={tr('AI-асистент (Ctrl+Shift+A)')}
        onClick={() => tabActions.updateTab(tab.id, { aiOpen: true })}
      >
        <SparkIcon />
        {' AI'}
      </button>
    </span>
  );
}

const CONSENT_POINTS = [
  'Ваш запит і базові дані про сервер (ОС, shell, поточна тека, наявні програми) йдуть на сервер Zarn, а звідти — AI-провайдеру (Anthropic, США).',
  "Збережені паролі, ключі й усе, схоже на токени, вирізаються на вашому комп'ютері ДО відправки.",
  'Вивід терміналу відправляється лише якщо ви самі виділите рядки або натиснете «Виправити».',
  'Текст запитів на сервері Zarn не зберігається. Команда ніколи не виконується сама — Enter натискаєте ви.',
];

function ConsentCard({ accept, cancel }: { accept: () => void; cancel: () => void }) {
  return (
    <div className="ai-card" data-ai-consent>
      <div className="ai-card-title">{tr('Як працює AI-асистент')}</div>
      <ul className="ai-consent-points">
        {CONSENT_POINTS.map((p) => (
          <li key={p}>{tr(p)}</li>
        ))}
      </ul>
      <div className="ai-card-row">
        <span className="term-status-fill" />
        <button type="button" className={SECONDARY} onClick={cancel}>
          {tr('Скасувати')}
        </button>
        <button type="button" className={PRIMARY} onClick={accept}>
          {tr('Зрозуміло, увімкнути')}
        </button>
      </div>
    </div>
  );
}

interface AnswerProps {
  error: string | null;
  answer: AiAnswer | null;
  command: string;
  setCommand: (c: string) => void;
  explained: boolean;
  toggleExplained: () => void;
  busy: boolean;
  /** Whether a request was sent that "Ще раз" can repeat. */
  canAgain: boolean;
  again: () => void;
  paste: () => void;
}

function AnswerCard({ error, answer, command, setCommand, explained, toggleExplained, busy, canAgain, again, paste }: AnswerProps) {
  const hasCommand = !!answer && answer.command !== '';
  const both = hasCommand && answer.explanation !== '';
  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key !== 'Enter' || /[\r\n]/.test(command)) return;
    if (e.ctrlKey || !e.shiftKey) {
      e.preventDefault();
      paste();
    }
  };
  return (
    <div className="ai-card" data-ai-answer>
      {error !== null && (
        <div className="ai-error" role="alert">
          {error}
        </div>
      )}
      {answer && hasCommand && (
        <textarea
          className="ai-command"
          data-ai-command
          spellCheck={false}
          rows={Math.min(6, Math.max(1, lineCount(command)))}
          value={command}
          onChange={(e) => setCommand(e.target.value)}
          onKeyDown={onKey}
        />
      )}
      {answer && !hasCommand && answer.explanation !== '' && <div className="ai-explanation">{answer.explanation}</div>}
      {answer?.dangers.map((d) => (
        <div key={d} className="ai-danger" data-ai-danger={d}>
          <WarningIcon />
          {d in DANGER_TEXTS ? tr(DANGER_TEXTS[d]) : d}
        </div>
      ))}
      {answer?.warnings.map((w, i) => (
        <div key={i} className="ai-warning">
          {w}
        </div>
      ))}
      {answer && explained && both && <div className="ai-explanation">{answer.explanation}</div>}
      {answer && (
        <div className="ai-card-row">
          {answer.masked > 0 && (
            <span className="ai-masked" data-ai-masked title={tr('Замасковано секретів: {0}', answer.masked)}>
              <ShieldIcon />
              {answer.masked}
            </span>
          )}
          <span className="term-status-fill" />
          <button type="button" className={SECONDARY} title={tr('Інший варіант')} disabled={busy} onClick={again}>
            {tr('Ще раз')}
          </button>
          {both && (
            <button type="button" className={SECONDARY} aria-expanded={explained} onClick={toggleExplained}>
              {tr('Пояснити')}
              <span className={explained ? 'ai-arrow ai-arrow-open' : 'ai-arrow'} aria-hidden="true">
                ▸
              </span>
            </button>
          )}
          {hasCommand && (
            <button type="button" className={answer.dangers.length > 0 ? DANGER : PRIMARY} data-ai-paste onClick={paste}>
              {tr('Вставити в термінал')}
            </button>
          )}
        </div>
      )}
      {answer && <div className="ai-footnote">{tr('Команда не виконується, доки ви не натиснете Enter у терміналі')}</div>}
      {!answer && error !== null && canAgain && (
        <div className="ai-card-row">
          <span className="term-status-fill" />
          <button type="button" className={SECONDARY} title={tr('Інший варіант')} disabled={busy} onClick={again}>
            {tr('Ще раз')}
          </button>
        </div>
      )}
    </div>
  );
}

function RecentChips({ commands, paste }: { commands: readonly string[]; paste: (c: string) => void }) {
  return (
    <div className="ai-recent" data-ai-recent>
      {commands.map((c) => (
        <button key={c} type="button" className="ai-recent-chip" title={c} onClick={() => paste(c)}>
          {c}
        </button>
      ))}
    </div>
  );
}

/** The assistant in place of the bar's items while it is open on a connected tab. */
export function AiPanel({ tab, host }: { tab: Tab; host: HostRow }) {
  const signedIn = useSignIn((s) => s.account !== null);
  const [consent, setConsent] = useState(hasConsent);
  const [input, setInput] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [answer, setAnswer] = useState<AiAnswer | null>(null);
  const [command, setCommand] = useState('');
  const [explained, setExplained] = useState(false);
  const [selection, setSelection] = useState('');
  const [include, setInclude] = useState(true);
  const last = useRef<AiRequest | null>(null);
  const running = useRef(false);
  const field = useRef<HTMLInputElement>(null);
  const recent = useRecentCommands(host.id);
  const ready = signedIn && consent;

  // The input takes the focus once the panel or the consent is in place, and again once the
  // terminal's own focus handling has settled.
  useEffect(() => {
    if (!ready) return;
    const timers = [30, 150].map((ms) => setTimeout(() => field.current?.focus(), ms));
    return () => timers.forEach(clearTimeout);
  }, [ready]);

  useEffect(() => {
    const handle = terminalRegistry.get(tab.id);
    if (!handle) return;
    const read = () => {
      setSelection(selectionText(handle.selection));
      setInclude(true);
    };
    read();
    return handle.onSelection(read);
  }, [tab.id, tab.sessionId]);

  const included = include && selection !== '' ? selection : null;

  const run = async (req: AiRequest) => {
    if (!tab.sessionId || running.current) return;
    running.current = true;
    last.current = req;
    setBusy(true);
    setError(null);
    try {
      const got = await askAssistant(tab.sessionId, req);
      setAnswer(got);
      setCommand(got.command);
      setExplained(false);
    } catch (e) {
      setError(errorText(e));
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const send = () => {
    const prompt = input.trim();
    if (prompt === '' || !ready) return;
    void run({ prompt, context: included });
  };

  const fix = () => {
    if (!tab.sessionId || running.current || !ready) return;
    const context = fixContext(included, terminalRegistry.get(tab.id));
    if (context === null) {
      setError(tr('Ще немає виконаної команди, яку можна виправити'));
      return;
    }
    void run({ prompt: fixPrompt(), context });
  };

  const again = () => {
    if (last.current) void run(last.current);
  };

  const paste = async (text: string) => {
    if (!(await pasteCommand(tab.id, host.id, text))) return;
    setAnswer(null);
    setInput('');
    closePanel(tab.id);
  };

  const close = () => closePanel(tab.id);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    close();
  };

  let popover = null;
  if (!signedIn) {
    popover = (
      <div className="ai-card" data-ai-signed-out>
        <div>{tr('AI-асистент працює з вашим Google-акаунтом. Увійдіть у Налаштування → Акаунт.')}</div>
        <div className="ai-card-row">
          <span className="term-status-fill" />
          <button type="button" className={SECONDARY} onClick={close}>
            {tr('Закрити')}
          </button>
        </div>
      </div>
    );
  } else if (!consent) {
    popover = (
      <ConsentCard
        accept={() => {
          giveConsent();
          setConsent(true);
        }}
        cancel={close}
      />
    );
  } else if (error !== null || answer !== null) {
    popover = (
      <AnswerCard
        error={error}
        answer={answer}
        command={command}
        setCommand={setCommand}
        explained={explained}
        toggleExplained={() => setExplained(!explained)}
        busy={busy}
        canAgain={last.current !== null}
        again={again}
        paste={() => void paste(command)}
      />
    );
  } else if (recent.length > 0 && input === '' && !busy) {
    popover = <RecentChips commands={recent} paste={(c) => void paste(c)} />;
  }

  return (
    <div className="ai-panel" data-ai-panel onKeyDown={onKeyDown}>
      {popover && <div className="ai-popover">{popover}</div>}
      <SparkIcon />
      {included !== null && (
        <span className="ai-selection" data-ai-selection title={tr('Виділений у терміналі текст буде додано до запиту')}>
          {selectionChip(lineCount(included))}
          <button type="button" className="ai-selection-drop" title={tr('Не додавати виділене')} aria-label={tr('Не додавати виділене')} onClick={() => setInclude(false)}>
            ×
          </button>
        </span>
      )}
      <input
        ref={field}
        className="ai-input"
        data-ai-input
        type="text"
        maxLength={MAX_INPUT}
        spellCheck={false}
        disabled={!ready}
        value={input}
        placeholder={included !== null ? tr('Що зробити з виділеним?') : tr('Опишіть, що зробити… напр. «знайди 10 найбільших файлів у /var»')}
        onChange={(e) => setInput(e.target.value.slice(0, MAX_INPUT))}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            send();
          }
        }}
      />
      <button
        type="button"
        className={SECONDARY}
        data-ai-fix
        disabled={!ready || !tab.sessionId || busy}
        title={included !== null ? tr('Виправити: до запиту піде виділене') : tr('Виправити останню команду: до запиту піде вона та її вивід')}
        onClick={fix}
      >
        {tr('Виправити')}
      </button>
      <button type="button" className={`${PRIMARY} ai-send`} data-ai-send disabled={!ready || busy || input.trim() === ''} aria-label={tr('Надіслати')} title={tr('Надіслати')} onClick={send}>
        {busy ? <span className="ai-spinner" data-ai-busy aria-hidden="true" /> : '➤'}
      </button>
      <button type="button" className="term-chip-button" title={tr('Закрити')} aria-label={tr('Закрити')} onClick={close}>
        ×
      </button>
    </div>
  );
}
