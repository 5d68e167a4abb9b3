// What the connection chip shows about a session's connection: the readable name of its key
// exchange and the rows of its panel, from the back end's record of the negotiation.
import { certDate } from '../keys/keyLabels';
import { tr } from '../i18n/tr';
import type { ConnInfo } from '../api/records';

export type { ConnInfo } from '../api/records';

/** The key exchange as people name it; a name the table does not know is shown as it is. */
export function kexName(kex: string): string {
  if (kex.startsWith('mlkem768x25519')) return 'ML-KEM-768 + X25519';
  if (kex.startsWith('sntrup761x25519')) return 'sntrup761 + X25519';
  if (kex.startsWith('curve25519')) return 'X25519';
  if (kex.startsWith('ecdh-sha2-nistp')) return `ECDH ${kex.slice(10).toUpperCase()}`;
  if (kex.startsWith('diffie-hellman')) return 'Diffie-Hellman';
  return kex;
}

export function connChipTitle(info: Pick<ConnInfo, 'post_quantum'>): string {
  return info.post_quantum ? tr("Постквантове шифрування — про з'єднання") : tr("Про з'єднання");
}

export function connPanelHeading(info: Pick<ConnInfo, 'post_quantum'>): string {
  return info.post_quantum ? tr('Постквантовий обмін ключами') : tr('Класичний обмін ключами');
}

function compressionText(name: string): string {
  if (name === 'none') return tr('вимкнено');
  if (name === 'zlib@openssh.com') return tr('zlib (після входу)');
  return 'zlib';
}

/** A row of the panel: its label, its value and, for the key exchange, the name as negotiated. */
export type ConnRow = [label: string, value: string, raw?: string];

/** The panel's rows in order. */
export function connPanelRows(info: ConnInfo): ConnRow[] {
  const rows: ConnRow[] = [
    [tr('Обмін ключами'), kexName(info.kex), info.kex],
    [tr('Шифрування'), info.cipher],
    [tr('Цілісність'), info.mac === 'AEAD' ? tr('вбудована в шифр (AEAD)') : info.mac],
    [tr('Ключ сервера'), info.host_key],
  ];
  if (info.host_ca !== null) rows.push([tr('Сервер підтверджено'), tr('сертифікатом від центру {0}', info.host_ca)]);
  const cert = info.user_cert;
  if (cert !== null) {
    const term = cert.valid_before === null ? tr('безстроковим') : tr('дійсним до {0}', certDate(cert.valid_before));
    rows.push([tr('Вхід'), tr('за сертифікатом «{0}», {1}', cert.key_id, term)]);
  }
  rows.push([tr('Захист від Terrapin'), info.strict_kex ? tr('так (strict KEX)') : tr('ні — сервер застарілий')]);
  rows.push([tr('Стиснення'), compressionText(info.compression)]);
  return rows;
}

/** Where the panel goes: above its chip, from the chip's left edge, moved left and down as far as
 * it must to stay inside a window `view` big, 8 px from its edges. */
export function connPanelPlace(chip: { left: number; top: number }, panel: { width: number; height: number }, view: { width: number; height: number }) {
  const margin = 8;
  const left = Math.max(margin, Math.min(chip.left, view.width - margin - panel.width));
  const top = Math.max(margin, chip.top - 4 - panel.height);
  return { left, top, maxHeight: Math.max(0, view.height - margin - top) };
}
