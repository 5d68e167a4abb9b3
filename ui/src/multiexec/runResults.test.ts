import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import {
  applyEvent,
  dangerQuestion,
  doneCount,
  durationText,
  failedList,
  failHint,
  isSuccess,
  resultsText,
  statusMark,
  statusText,
  successCount,
  waitingResults,
  type DoneEvent,
  type FailedEvent,
  type HostResult,
  type Results,
} from './runResults';

beforeAll(() => initLanguage('uk'));

const done = (host_id: string, fields: Partial<DoneEvent> = {}): DoneEvent => ({
  type: 'done',
  host_id,
  exit: 0,
  signal: null,
  output: '',
  truncated: false,
  timed_out: false,
  cancelled: false,
  ms: 10,
  ...fields,
});
const failed = (host_id: string, kind: string, extra: Record<string, unknown> = {}): FailedEvent => ({
  type: 'failed',
  host_id,
  error: { kind, ...extra },
  ms: 5,
});

describe('a host result', () => {
  it.each<[string, HostResult, string, string, boolean]>([
    ['waiting', 'waiting', '', 'waiting', false],
    ['running', 'running', 'виконується…', 'running', false],
    ['failed', failed('a', 'auth_failed'), 'Сервер відхилив автентифікацію', 'failed', false],
    ['failed with a message', failed('a', 'connection', { message: 'Connection refused' }), 'Connection refused', 'failed', false],
    ['timed out (before the other flags)', done('a', { timed_out: true, cancelled: true, exit: null }), 'перевищено час — команду зупинено', 'timed_out', false],
    ['cancelled', done('a', { cancelled: true, exit: 0 }), 'зупинено', 'cancelled', false],
    ['killed by a signal', done('a', { exit: null, signal: 'HUP' }), 'завершено сигналом HUP', 'error', false],
    ['exit 0 with a signal', done('a', { exit: 0, signal: 'TERM' }), 'завершено сигналом TERM', 'ok', true],
    ['no exit status', done('a', { exit: null }), 'без коду виходу', 'error', false],
    ['exit 3', done('a', { exit: 3 }), 'код 3', 'error', false],
    ['exit 0', done('a'), 'код 0', 'ok', true],
  ])('%s', (_, result, text, mark, success) => {
    expect(statusText(result)).toBe(text);
    expect(statusMark(result)).toBe(mark);
    expect(isSuccess(result)).toBe(success);
  });

  it.each([
    [0, '0 мс'],
    [999, '999 мс'],
    [1000, '1.0 с'],
    [1234, '1.2 с'],
    [9999, '9.9 с'],
    [10000, '10 с'],
    [12345, '12 с'],
  ])('%i ms reads %s', (ms, text) => expect(durationText(ms)).toBe(text));

  it.each([
    ['need_password', 'Підключіться до цього хоста один раз у вкладці й збережіть пароль — тоді команди йтимуть і сюди.'],
    ['need_passphrase', 'Підключіться до цього хоста один раз у вкладці й збережіть пароль — тоді команди йтимуть і сюди.'],
    ['unknown_host_key', 'Ключ сервера ще не підтверджено. Підключіться один раз у вкладці, щоб перевірити й довірити його.'],
    ['host_key_changed', "Ключ сервера змінився — з'єднання заблоковано. Перевірте сервер у вкладці."],
    ['proxy_command_untrusted', 'Команду для підключення ще не підтверджено на цьому ПК. Підключіться один раз у вкладці, щоб переглянути її й довірити.'],
    ['auth_failed', 'Сервер не прийняв вхід (або просить код 2FA) — команди на кількох хостах працюють лише з автоматичним входом.'],
    ['cancelled', 'Скасовано'],
  ])('a failure of kind %s hints %s', (kind, hint) => expect(failHint({ kind })).toBe(hint));
});

describe('the events of a run', () => {
  const run = ['a', 'b', 'c', 'd'];

  it.each<[string, HostResult, boolean]>([
    ['failed', failed('a', 'cancelled'), true],
    ['exit 0', done('a'), false],
    ['exit 0 cancelled', done('a', { cancelled: true }), false],
    ['exit 2', done('a', { exit: 2 }), true],
    ['no exit status', done('a', { exit: null, signal: 'KILL' }), true],
    ['timed out after exit 0', done('a', { timed_out: true }), true],
  ])('a %s event replaces the mark and opens the row: %s', (_, event, opens) => {
    const { results, expand } = applyEvent(waitingResults(run), event as DoneEvent | FailedEvent);
    expect(results.a).toEqual(event);
    expect(expand).toBe(opens ? 'a' : null);
  });

  it('marks a started host running, ignores "finished" and hosts outside the run', () => {
    let results = waitingResults(run);
    results = applyEvent(results, { type: 'started', host_id: 'b' }).results;
    expect(results.b).toBe('running');
    const before = results;
    expect(applyEvent(results, { type: 'finished' }).results).toBe(before);
    expect(applyEvent(results, done('zz')).results).toBe(before);
    expect(Object.keys(results)).toEqual(run);
  });

  it('counts done, successes and failures, and leaves hosts that never began out of both', () => {
    const results: Results = { a: done('a'), b: done('b', { exit: 1 }), c: 'waiting', d: failed('d', 'need_password') };
    expect(doneCount(run, results)).toBe(3);
    expect(successCount(run, results)).toBe(1);
    expect(failedList(run, results)).toEqual(['b', 'd']);
    expect(failedList(run, { ...results, c: 'running' })).toEqual(['b', 'd']);
  });

  it('copies a heading and a body per host in run order', () => {
    const results: Results = { a: done('a', { output: 'web1\n' }), b: failed('b', 'auth_failed'), c: 'waiting', d: 'running' };
    const names: Record<string, string> = { a: 'Web 1', b: 'Db' };
    expect(resultsText(run, results, (id) => names[id] ?? id)).toBe(
      [
        '### Web 1 (код 0)\nweb1\n',
        '### Db (Сервер відхилив автентифікацію)\nСервер відхилив автентифікацію',
        '### c ()\n',
        '### d (виконується…)\nвиконується…',
      ].join('\n\n'),
    );
  });
});

describe('the question before a flagged command', () => {
  it('names the risks, the command and the production hosts', () => {
    const q = dangerQuestion(['deletes_files', 'power_off'], 'rm -rf /tmp/x && reboot', 3, ['prod-db', 'prod-web']);
    expect(q).toEqual({
      title: 'Небезпечна команда на 3 хостах',
      message:
        '• Видаляє файли — перевірте шлях\n• Вимикає або перезавантажує сервер\n\nrm -rf /tmp/x && reboot\n\nСеред них робочі сервери: prod-db, prod-web',
      confirmLabel: 'Виконати все одно',
      danger: true,
    });
  });

  it('has no production line without production hosts', () => {
    expect(dangerQuestion(['fork_bomb'], ':(){ :|:& };:', 1, []).message).toBe('• Fork-бомба — повісить сервер\n\n:(){ :|:& };:');
  });
});
