// The connection chip's words: readable key-exchange names, the panel's rows for the
// connections a server can give, and where the panel goes.
import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { connChipTitle, connPanelHeading, connPanelPlace, connPanelRows, kexName, type ConnInfo } from './connInfo';

beforeAll(() => initLanguage('uk'));

describe('the readable key-exchange name', () => {
  it.each([
    ['mlkem768x25519-sha256', 'ML-KEM-768 + X25519'],
    ['sntrup761x25519-sha512@openssh.com', 'sntrup761 + X25519'],
    ['sntrup761x25519-sha512', 'sntrup761 + X25519'],
    ['curve25519-sha256', 'X25519'],
    ['curve25519-sha256@libssh.org', 'X25519'],
    ['ecdh-sha2-nistp256', 'ECDH NISTP256'],
    ['ecdh-sha2-nistp521', 'ECDH NISTP521'],
    ['diffie-hellman-group14-sha256', 'Diffie-Hellman'],
    ['diffie-hellman-group-exchange-sha256', 'Diffie-Hellman'],
    ['ext-info-c', 'ext-info-c'],
    ['', ''],
  ])('%s → %s', (kex, name) => expect(kexName(kex)).toBe(name));
});

const PLAIN: ConnInfo = {
  kex: 'curve25519-sha256',
  post_quantum: false,
  cipher: 'aes256-ctr',
  mac: 'hmac-sha2-256-etm@openssh.com',
  host_key: 'ssh-ed25519',
  strict_kex: true,
  server_id: 'SSH-2.0-OpenSSH_9.2p1',
  compression: 'none',
  host_ca: null,
  user_cert: null,
};

describe('the panel', () => {
  it('lists a plain connection in order, with the name as negotiated beside the readable one', () => {
    expect(connPanelRows(PLAIN)).toEqual([
      ['Обмін ключами', 'X25519', 'curve25519-sha256'],
      ['Шифрування', 'aes256-ctr'],
      ['Цілісність', 'hmac-sha2-256-etm@openssh.com'],
      ['Ключ сервера', 'ssh-ed25519'],
      ['Захист від Terrapin', 'так (strict KEX)'],
      ['Стиснення', 'вимкнено'],
    ]);
    expect([connPanelHeading(PLAIN), connChipTitle(PLAIN)]).toEqual(['Класичний обмін ключами', "Про з'єднання"]);
  });

  it('says post-quantum in the heading and the tooltip', () => {
    const pq = { ...PLAIN, kex: 'mlkem768x25519-sha256', post_quantum: true };
    expect([connPanelHeading(pq), connChipTitle(pq)]).toEqual(['Постквантовий обмін ключами', "Постквантове шифрування — про з'єднання"]);
  });

  const row = (info: ConnInfo, label: string) => connPanelRows(info).find((r) => r[0] === label)?.[1];
  const until = 1_900_000_000;
  it.each<[string, Partial<ConnInfo>, string, string | undefined]>([
    ['a cipher with its own integrity', { cipher: 'chacha20-poly1305@openssh.com', mac: 'AEAD' }, 'Цілісність', 'вбудована в шифр (AEAD)'],
    ['zlib after sign-in', { compression: 'zlib@openssh.com' }, 'Стиснення', 'zlib (після входу)'],
    ['zlib from the start', { compression: 'zlib' }, 'Стиснення', 'zlib'],
    ['no strict kex', { strict_kex: false }, 'Захист від Terrapin', 'ні — сервер застарілий'],
    ['a host certificate', { host_ca: 'corp-ca' }, 'Сервер підтверджено', 'сертифікатом від центру corp-ca'],
    ['no host certificate', {}, 'Сервер підтверджено', undefined],
    ['a user certificate without expiry', { user_cert: { key_id: 'anna@corp', valid_before: null } }, 'Вхід', 'за сертифікатом «anna@corp», безстроковим'],
    ['a user certificate that expires', { user_cert: { key_id: 'ci', valid_before: until } }, 'Вхід', "за сертифікатом «ci», дійсним до 17.03.2030"],
    ['no user certificate', {}, 'Вхід', undefined],
  ])('%s', (_, fields, label, value) => expect(row({ ...PLAIN, ...fields }, label)).toBe(value));

  it('puts the certificate rows between the server key and Terrapin', () => {
    const info = { ...PLAIN, host_ca: 'ca', user_cert: { key_id: 'k', valid_before: null } };
    expect(connPanelRows(info).map((r) => r[0])).toEqual(['Обмін ключами', 'Шифрування', 'Цілісність', 'Ключ сервера', 'Сервер підтверджено', 'Вхід', 'Захист від Terrapin', 'Стиснення']);
  });
});

describe('where the panel goes', () => {
  const view = { width: 900, height: 600 };
  it.each([
    ['above its chip, from its left edge', { left: 300, top: 580 }, { width: 320, height: 170 }, { left: 300, top: 406, maxHeight: 186 }],
    ['moved left where it would leave the window', { left: 760, top: 580 }, { width: 320, height: 170 }, { left: 572, top: 406, maxHeight: 186 }],
    ['wider than the window: from its left margin', { left: 400, top: 580 }, { width: 1000, height: 170 }, { left: 8, top: 406, maxHeight: 186 }],
    ['taller than the room above: from the top margin, scrolling', { left: 100, top: 300 }, { width: 320, height: 500 }, { left: 100, top: 8, maxHeight: 584 }],
  ])('%s', (_, chip, panel, want) => {
    expect(connPanelPlace(chip, panel, view)).toEqual(want);
  });
});
