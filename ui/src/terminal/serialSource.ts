// The session source of serial tabs: the port opened with the host's line settings, no size,
// and the lines written when the port closes or goes away.
import { api } from '../api/api';
import { serialOf, serialSummary } from '../hosts/hostLabels';
import { tr } from '../i18n/tr';
import { catalogueStore, hostById } from '../stores/catalogue';
import type { SessionCallbacks, SessionSource } from './sources';
import { errorLine, infoLine } from './statusLines';

/** What one serial session's event channel does with each event. */
export function serialEventHandler(callbacks: SessionCallbacks) {
  return (m: unknown) => {
    if (!m || typeof m !== 'object') return;
    const e = m as Record<string, unknown>;
    if (e.type === 'closed') callbacks.onClosed({ exitStatus: typeof e.exit_status === 'number' ? e.exit_status : null });
  };
}

/** The bar's text: port, line settings, flow control, what Enter sends, local echo. */
export function serialLineText(port: string, serial: unknown): string {
  const s = serialOf(serial);
  const flow = s.flow === 'hardware' ? ' RTS/CTS' : s.flow === 'software' ? ' XON/XOFF' : '';
  const echo = s.local_echo ? ` · ${tr('локальне ехо')}` : '';
  return `${port} ${serialSummary(s)}${flow} · Enter = ${s.enter.toUpperCase()}${echo}`;
}

export const serialSource: SessionSource = {
  reconnects: true,
  async open({ tab }, callbacks) {
    const host = hostById(catalogueStore.getState(), tab.hostId);
    if (!host) throw { kind: 'not_found', what: 'хост' };
    callbacks.print(infoLine(tr('Відкриваю {0} ({1})…', host.hostname, serialSummary(host.serial))));
    const id = await api.serialOpen(host.id, callbacks.output, serialEventHandler(callbacks));
    callbacks.print(infoLine(tr('Підключено. Якщо пристрій мовчить — натисніть Enter.')));
    return id;
  },
  write: (sessionId, data) => api.write(sessionId, data, 'serial'),
  // A serial line has no size: nothing is sent.
  resize: () => Promise.resolve(null),
  close: (sessionId) => api.close(sessionId, 'serial'),
  closedLine(_exitStatus, reconnecting, tab) {
    if (!reconnecting) return infoLine(tr('Порт закрито'));
    const host = tab ? hostById(catalogueStore.getState(), tab.hostId) : undefined;
    return errorLine(tr("Порт {0} недоступний — пристрій від'єднано?", host?.hostname ?? ''));
  },
};
