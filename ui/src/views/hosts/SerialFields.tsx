// The serial section of the host editor: the port (typed, or picked from the ports this computer
// lists, each with what it is), the speed, and the line settings folded under "Додатково" with
// their summary in its heading.
import { useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import type { SerialPortRow } from '../../api/records';
import type { HostForm } from '../../hosts/hostForm';
import type { SerialSettings } from '../../hosts/hostLabels';
import { tr } from '../../i18n/tr';
import { IconButton, LabelledField, TextField } from '../dialogs/controls';
import { RefreshIcon } from '../dialogs/icons';
import { digitsOnly } from './AddressPortFields';

export const BAUD_RATES = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600];

/** The fold's heading after "Додатково": " · 8N1 · RTS/CTS · Enter = CR · ехо". */
export function serialFoldSummary(s: SerialSettings): string {
  let text = ` · ${s.data_bits}${s.parity.charAt(0).toUpperCase()}${s.stop_bits}`;
  if (s.flow === 'hardware') text += ' · RTS/CTS';
  else if (s.flow === 'software') text += ' · XON/XOFF';
  text += ` · Enter = ${s.enter.toUpperCase()}`;
  if (s.local_echo) text += ` · ${tr('ехо')}`;
  return text;
}

export function SerialFields({ f, patch }: { f: HostForm; patch: (p: Partial<HostForm>) => void }) {
  // null while the list is being taken
  const [ports, setPorts] = useState<SerialPortRow[] | null>(null);
  const [round, setRound] = useState(0);
  const [open, setOpen] = useState(false);
  // The port typed by the time the list answers, not when it was asked for.
  const typed = useRef(f.serialPort);
  typed.current = f.serialPort;
  const choose = useRef(patch);
  choose.current = patch;

  useEffect(() => {
    let live = true;
    setPorts(null);
    api.serialPorts().then(
      (list) => {
        if (!live) return;
        setPorts(list);
        if (typed.current.trim() === '' && list.length === 1) choose.current({ serialPort: list[0].name });
      },
      () => live && setPorts([]),
    );
    return () => {
      live = false;
    };
  }, [round]);

  const s = f.serial;
  const set = (p: Partial<SerialSettings>) => patch({ serial: { ...s, ...p } });
  const select = (label: string, value: string | number, options: [string, string][], onChange: (v: string) => void) => (
    <LabelledField label={label}>
      <select className="hd-select" value={String(value)} onChange={(e) => onChange(e.target.value)}>
        {options.map(([v, t]) => (
          <option key={v} value={v}>
            {t}
          </option>
        ))}
      </select>
    </LabelledField>
  );
  const current = f.serialPort.trim();
  return (
    <>
      <div className="hd-serial-port">
        <LabelledField label={tr('Порт')}>
          <TextField autoFocus className="hd-mono" spellCheck={false} value={f.serialPort} placeholder="/dev/ttyUSB0" onChange={(e) => patch({ serialPort: e.target.value })} />
        </LabelledField>
        <IconButton label={tr('Знайти порти ще раз')} className={ports === null ? 'z-spin' : undefined} disabled={ports === null} onClick={() => setRound((n) => n + 1)}>
          <RefreshIcon />
        </IconButton>
      </div>
      {ports !== null && ports.length === 0 && <p className="hd-hint">{tr("Порти не знайдено — під'єднайте кабель і натисніть ⟳ (або впишіть назву вручну)")}</p>}
      {ports !== null && ports.length > 0 && (
        <div className="hd-ports" role="group" aria-label={tr('Порти')}>
          {ports.map((p) => (
            <button key={p.name} type="button" className={`hd-port${p.name === current ? ' hd-port-on' : ''}`} aria-pressed={p.name === current} onClick={() => patch({ serialPort: p.name })}>
              <span className="hd-mono">{p.name}</span>
              {p.label !== '' && ` · ${p.label}`}
            </button>
          ))}
        </div>
      )}
      <LabelledField label={tr('Швидкість, біт/с')}>
        <TextField inputMode="numeric" list="zarn-bauds" value={String(s.baud || '')} onChange={(e) => set({ baud: Number(digitsOnly(e.target.value)) || 0 })} />
      </LabelledField>
      <datalist id="zarn-bauds">
        {BAUD_RATES.map((b) => (
          <option key={b} value={b} />
        ))}
      </datalist>
      <div className="hd-fold">
        <button type="button" className="hd-fold-head" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
          {tr('Додатково')}
          <span className="hd-fold-summary">{serialFoldSummary(s)}</span>
        </button>
        {open && (
          <div className="hd-stack">
            <div className="hd-row">
              {select(tr('Біти даних'), s.data_bits, ['8', '7', '6', '5'].map((v) => [v, v]), (v) => set({ data_bits: Number(v) }))}
              {select(
                tr('Парність'),
                s.parity,
                [
                  ['none', tr('Немає')],
                  ['even', tr('Парна (even)')],
                  ['odd', tr('Непарна (odd)')],
                ],
                (v) => set({ parity: v as SerialSettings['parity'] }),
              )}
              {select(tr('Стоп-біти'), s.stop_bits, [['1', '1'], ['2', '2']], (v) => set({ stop_bits: Number(v) }))}
            </div>
            <div className="hd-row">
              {select(
                tr('Керування потоком'),
                s.flow,
                [
                  ['none', tr('Немає')],
                  ['hardware', 'RTS/CTS'],
                  ['software', 'XON/XOFF'],
                ],
                (v) => set({ flow: v as SerialSettings['flow'] }),
              )}
              {select(
                tr('Enter надсилає'),
                s.enter,
                [
                  ['cr', 'CR (\\r)'],
                  ['crlf', 'CR LF (\\r\\n)'],
                  ['lf', 'LF (\\n)'],
                ],
                (v) => set({ enter: v as SerialSettings['enter'] }),
              )}
            </div>
            <div className="z-labelled">
              <span className="z-labelled-caption">{tr('Локальне ехо')}</span>
              <label className="hd-switch">
                <input type="checkbox" checked={s.local_echo} onChange={(e) => set({ local_echo: e.target.checked })} />
                {tr('Показувати набране')}
              </label>
            </div>
          </div>
        )}
      </div>
      <p className="hd-hint">{tr('Для консолі Cisco, MikroTik та більшості обладнання підходить 9600 8N1. Serial-профіль зберігається лише на цьому ПК і не синхронізується.')}</p>
    </>
  );
}
