import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { LogWho } from '../api/records';
import { initLanguage } from '../i18n/tr';
import { exportFileName, formatDuration, formatSize, formatTotalSize, kindLabel, personKey, personLabel, personLine, whoDescription } from './format';

beforeAll(() => initLanguage('uk'));

describe('log formats', () => {
  it.each<[number, string, string]>([
    [0, '0 Б', '0 КБ'],
    [1023, '1023 Б', '1 КБ'],
    [1024, '1,0 КБ', '1 КБ'],
    [1025, '1,0 КБ', '2 КБ'],
    [1536, '1,5 КБ', '2 КБ'],
    [1048575, '1024 КБ', '1024 КБ'],
    [1048576, '1,0 МБ', '1,0 МБ'],
    [4194304 + 104858, '4,1 МБ', '4,1 МБ'],
    [15 * 1048576, '15 МБ', '15 МБ'],
  ])('%i bytes: %s in a row, %s in the settings', (bytes, row, total) => {
    expect([formatSize(bytes), formatTotalSize(bytes)]).toEqual([row, total]);
  });

  it.each<[number, string]>([
    [-5, '0 с'],
    [0, '0 с'],
    [59, '59 с'],
    [60, '1 хв'],
    [89, '1 хв'],
    [90, '2 хв'],
    [3599, '60 хв'],
    [3600, '1 год 0 хв'],
    [3600 + 29, '1 год 0 хв'],
    [3600 + 30, '1 год 1 хв'],
    [2 * 3600 - 20, '2 год 0 хв'],
    [26 * 3600 + 15 * 60, '26 год 15 хв'],
  ])('a session of %i s lasts %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it.each([
    ['ssh', 'SSH'],
    ['serial', 'Serial'],
    ['telnet', 'Telnet'],
    ['local', 'Локальний'],
    ['mosh', 'mosh'],
  ])('kind %s is shown as %s', (kind, label) => {
    expect(kindLabel(kind)).toBe(label);
  });
});

describe('who opened a session', () => {
  const anna: LogWho = { email: 'anna@example.com', name: 'Anna', os_user: 'anna', pc: 'lap' };
  it.each<[string, LogWho | null, string, string, string]>([
    ['nobody known', null, '', '—', '—'],
    ['a signed-in person', anna, 'anna@example.com', 'Anna', 'Anna · lap'],
    ['one without a name', { email: 'b@example.com', os_user: '', pc: '' }, 'b@example.com', 'b@example.com', 'b@example.com'],
    ['a guest', { os_user: 'root', pc: 'desk' }, 'guest:desk', 'гість · desk', 'гість · desk'],
    ['a guest on a nameless computer', { os_user: 'root', pc: '' }, 'guest:', 'гість · ?', 'гість · ?'],
  ])('%s', (_, who, key, label, line) => {
    expect([personKey(who), personLabel(who), personLine(who)]).toEqual([key, label, line]);
  });

  it.each<[string, LogWho | null, string]>([
    ['an old log', null, 'невідомо (журнал записано до того, як Zarn почав це зберігати)'],
    [
      'everything known, the server seeing another address',
      { ...anna, login: 'deploy', local_ip: '10.0.0.2', seen_ip: '203.0.113.7' },
      'Anna <anna@example.com> · ПК lap (anna) · з адреси 10.0.0.2 (сервер бачить 203.0.113.7) · вхід як deploy',
    ],
    ['the same address both ways', { email: 'b@example.com', local_ip: '10.0.0.2', seen_ip: '10.0.0.2' }, 'b@example.com · з адреси 10.0.0.2'],
    ['only what the server saw', { pc: 'desk', seen_ip: '203.0.113.7' }, 'гість · ПК desk () · сервер бачить 203.0.113.7'],
    ['a name without an account is a guest', { name: 'Anna', os_user: '', pc: '' }, 'гість'],
  ])('described: %s', (_, who, text) => {
    expect(whoDescription(who)).toBe(text);
  });
});

describe('the file name an export proposes', () => {
  afterEach(() => vi.unstubAllEnvs());
  const started = Date.UTC(2026, 0, 2, 3, 4, 59) / 1000;

  // The offsets prove the zone took effect; the name stays in UTC whatever the day is locally.
  it.each<[string, number]>([
    ['UTC', 0],
    ['Europe/Kyiv', -120],
    ['America/Los_Angeles', 480],
    ['Pacific/Kiritimati', -840],
  ])('is the same in %s', (tz, offset) => {
    vi.stubEnv('TZ', tz);
    expect(new Date(started * 1000).getTimezoneOffset()).toBe(offset);
    expect(exportFileName('db:5432/main', started)).toBe('db_5432_main 2026-01-02 03-04.log');
  });

  it.each([
    ['a\\b/c:d*e?f"g<h>i|j', 'a_b_c_d_e_f_g_h_i_j'],
    ['сервер.prod (1)', 'сервер.prod (1)'],
  ])('makes %s into %s', (host, safe) => {
    expect(exportFileName(host, started)).toBe(`${safe} 2026-01-02 03-04.log`);
  });
});
