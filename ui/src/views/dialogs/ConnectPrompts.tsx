// The dialogs of a connection: trust an unknown server key, the warning about a changed key,
// the password or passphrase, and the server's keyboard-interactive questions. Server texts
// (prompts, instructions, fingerprints) are shown as plain text only.
import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { TEXT_TABLE, tr, UI_LANG } from '../../i18n/tr';
import { dialogActions, type PromptAnswer, type PromptOf, type PromptType } from '../../stores/dialogs';
import { Button } from './controls';
import { connectOnlyHost, hostKeyFileCommand, isCodePrompt, kbdCanContinue, promptLabel } from './connectPrompts';
import { DialogFrame } from './DialogFrame';
import './connectPrompts.css';

function Icon({ children, tone }: { children: ReactNode; tone: 'warning' | 'danger' | 'accent' }) {
  return (
    <svg className={`zc-icon zc-icon-${tone}`} width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      {children}
    </svg>
  );
}
const Shield = ({ tone }: { tone: 'warning' | 'accent' }) => (
  <Icon tone={tone}>
    <path d="M8 1.5l5.5 2v4c0 3.3-2.3 5.9-5.5 7-3.2-1.1-5.5-3.7-5.5-7v-4z" />
  </Icon>
);
const Alert = () => (
  <Icon tone="danger">
    <path d="M8 1.8l6.5 11.7h-13zM8 6.2v3.4M8 11.6v.1" />
  </Icon>
);

/** Settles the record and brings the next prompt. */
function settle<K extends PromptType>(prompt: PromptOf<K>, answer: PromptAnswer<K>): void {
  prompt.resolve(answer);
  dialogActions.resolvePrompt();
}

// Enter in a field acts as the primary button where that button is enabled.
function onEnter(run: () => void) {
  return (e: KeyboardEvent) => {
    if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
    e.preventDefault();
    run();
  };
}

const hostPort = (host: string | undefined, port: number | undefined) => `${host ?? ''}:${port ?? ''}`;

export function HostKeyDialog({ prompt }: { prompt: PromptOf<'hostkey'> }) {
  const { err } = prompt;
  const footer = (
    <>
      <Button variant="secondary" onClick={() => settle(prompt, false)}>
        {tr('Скасувати')}
      </Button>
      {/* No focus on trusting: a stray Enter must not accept an unknown key. */}
      <Button variant="primary" onClick={() => settle(prompt, true)}>
        {tr('Довіряю і підключаюсь')}
      </Button>
    </>
  );
  const title = (
    <span className="zc-title">
      <Shield tone="warning" /> {tr('Нове підключення до')} {prompt.hostName}
    </span>
  );
  return (
    <DialogFrame title={title} width={500} onClose={() => settle(prompt, false)} footer={footer}>
      <p className="zc-text">
        {tr('Сервер')} <code className="zc-mono">{hostPort(err.host, err.port)}</code> {tr('ще невідомий. Перевірте,')}{' '}
        {tr('що відбиток збігається з ключем сервера — наприклад, виконавши на ньому:')}
      </p>
      <pre className="zc-command selectable">{hostKeyFileCommand(err.algorithm)}</pre>
      <div className="zc-algorithm">{err.algorithm}</div>
      <div className="zc-fingerprint selectable">{err.fingerprint}</div>
    </DialogFrame>
  );
}

export function HostKeyChangedDialog({ prompt }: { prompt: PromptOf<'hostkey_changed'> }) {
  const { err } = prompt;
  const done = () => settle(prompt, undefined);
  const footer = (
    <Button variant="primary" autoFocus onClick={done}>
      {tr('Зрозуміло')}
    </Button>
  );
  const title = (
    <span className="zc-title">
      <Alert /> {tr('Ключ сервера змінився!')}
    </span>
  );
  return (
    <DialogFrame title={title} width={540} tone="danger" onClose={done} footer={footer}>
      <p className="zc-text">
        {tr('Ключ')} <code className="zc-mono">{hostPort(err.host, err.port)}</code> {tr('не збігається зі збереженим.')}{' '}
        {tr('Це може означати перевстановлення сервера —')} <strong className="zc-danger">{tr('або атаку «людина посередині»')}</strong>.{' '}
        {tr('Підключення заблоковано.')}
      </p>
      <div className="zc-caption">{tr('Збережений ключ')}</div>
      {(err.known_fingerprints ?? []).map((f, i) => (
        <div key={i} className="zc-fingerprint selectable">
          {f}
        </div>
      ))}
      <div className="zc-caption">
        {tr('Ключ, який надіслав сервер (')}
        {err.algorithm})
      </div>
      <div className="zc-fingerprint zc-fingerprint-danger selectable">{err.fingerprint}</div>
      <p className="z-prompt-note">
        {tr('Якщо ви впевнені, що зміна легітимна, відкрийте налаштування хоста і натисніть «Забути ключ сервера».')}
      </p>
    </DialogFrame>
  );
}

export function SecretDialog({ prompt }: { prompt: PromptOf<'secret'> }) {
  const { host } = prompt;
  const [secret, setSecret] = useState('');
  const [remember, setRemember] = useState(true);
  const connectOnly = connectOnlyHost(host);
  const label = prompt.mode === 'password' ? tr('Пароль') : tr('Фраза ключа');
  const submit = () => {
    if (secret === '') return;
    // A connect-only team member's password is never offered for storing.
    settle(prompt, { secret, remember: connectOnly ? false : remember });
  };
  const footer = (
    <>
      <Button variant="secondary" onClick={() => settle(prompt, null)}>
        {tr('Скасувати')}
      </Button>
      <Button variant="primary" disabled={secret === ''} onClick={() => submit()}>
        {tr('Підключитися')}
      </Button>
    </>
  );
  return (
    <DialogFrame title={tr('{0} для {1}@{2}', label, host.username, host.hostname)} onClose={() => settle(prompt, null)} footer={footer}>
      <div className="zc-form" onKeyDown={onEnter(submit)}>
        {prompt.error && <div className="zc-error">{prompt.error}</div>}
        <label className="z-labelled">
          <span className="z-labelled-caption">{label}</span>
          <input
            className="z-field"
            type="password"
            autoFocus
            autoComplete="off"
            value={secret}
            onChange={(e) => setSecret(e.target.value)}
          />
        </label>
        {connectOnly ? (
          <p className="z-prompt-note">
            {tr('Хост команди, ваша роль — «Лише підключення»: пароль використовується лише для цього входу й не зберігається.')}
          </p>
        ) : (
          <label className="z-prompt-check">
            <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
            {tr("Зберегти в системній в'язці ключів")}
          </label>
        )}
      </div>
    </DialogFrame>
  );
}

// A question of the program's own (a security key's PIN) comes in Ukrainian like its other
// texts; a server's text is shown as it came unless it is exactly one of the program's.
const ownText = (text: string) => (UI_LANG === 'uk' ? text : (TEXT_TABLE.get(text) ?? text));

// A terminal that takes the focus when its session comes up would otherwise keep it.
const REFOCUS_MS = [30, 150, 400];

export function KbdDialog({ prompt }: { prompt: PromptOf<'kbd'> }) {
  const { request } = prompt;
  const [answers, setAnswers] = useState<string[]>(() => request.prompts.map(() => ''));
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => {
    first.current?.focus();
    const timers = REFOCUS_MS.map((ms) => setTimeout(() => first.current?.focus(), ms));
    return () => timers.forEach(clearTimeout);
  }, []);
  const ready = kbdCanContinue(request, answers);
  const anyCode = request.prompts.some((p) => isCodePrompt(p.prompt));
  const submit = () => {
    if (ready) settle(prompt, answers);
  };
  const footer = (
    <>
      <Button variant="secondary" onClick={() => settle(prompt, null)}>
        {tr('Скасувати')}
      </Button>
      <Button variant="primary" disabled={!ready} onClick={() => submit()}>
        {tr('Продовжити')}
      </Button>
    </>
  );
  const title = (
    <span className="zc-title">
      <Shield tone="accent" /> {tr('Сервер {0} питає', prompt.host.name)}
    </span>
  );
  return (
    <DialogFrame title={title} width={440} onClose={() => settle(prompt, null)} footer={footer}>
      <div className="zc-form" onKeyDown={onEnter(submit)}>
        {request.name !== '' && <div className="zc-request-name">{ownText(request.name)}</div>}
        {request.instructions !== '' && <p className="zc-instructions selectable">{ownText(request.instructions)}</p>}
        {request.prompts.map((p, i) => {
          const code = isCodePrompt(p.prompt);
          return (
            <label key={i} className="z-labelled">
              <span className="z-labelled-caption">{ownText(promptLabel(p.prompt))}</span>
              <input
                ref={i === 0 ? first : undefined}
                className={code ? 'z-field zc-code' : 'z-field'}
                type={p.echo || code ? 'text' : 'password'}
                inputMode={code ? 'numeric' : undefined}
                autoComplete={code ? 'one-time-code' : 'off'}
                value={answers[i]}
                onChange={(e) => {
                  const next = answers.slice();
                  next[i] = e.target.value;
                  setAnswers(next);
                }}
              />
            </label>
          );
        })}
        {anyCode && <p className="z-prompt-note">{tr('Код з вашого застосунку-автентифікатора (Google Authenticator, Aegis тощо).')}</p>}
      </div>
    </DialogFrame>
  );
}
