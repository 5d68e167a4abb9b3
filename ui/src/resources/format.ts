// How the resource figures read on screen: sizes, rates, load averages and uptime.
import { tr, UI_LANG } from '../i18n/tr';

const SIZE_UNITS = ['Б', 'КБ', 'МБ', 'ГБ', 'ТБ'];

// The comma is the separator in both languages, as the strip is read at a glance.
const withComma = (text: string) => text.replace('.', ',');

export function formatSize(bytes: number): string {
  let value = Math.max(0, bytes);
  let unit = 0;
  while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const number = unit > 0 && value < 10 ? withComma(value.toFixed(1)) : String(Math.round(value));
  return `${number} ${tr(SIZE_UNITS[unit])}`;
}

/** Bytes per second; null (no second sample yet) is an ellipsis. */
export function formatRate(perSecond: number | null): string {
  return perSecond === null ? '…' : `${formatSize(perSecond)}${tr('/с')}`;
}

export function formatLoad(value: number | null): string {
  if (value === null) return '—';
  const text = value.toFixed(2);
  return UI_LANG === 'uk' ? withComma(text) : text;
}

export function formatUptime(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0) return h > 0 && d < 10 ? `${d} ${tr('д')} ${h} ${tr('год')}` : `${d} ${tr('д')}`;
  if (h > 0) return `${h} ${tr('год')} ${m} ${tr('хв')}`;
  return `${m} ${tr('хв')}`;
}
