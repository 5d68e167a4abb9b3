// The session source of telnet tabs: one open with no questions (a telnet server asks for its
// login in the terminal itself), the back end's notices shown as status lines, and the lines
// written when the session ends.
import { api } from '../api/api';
import { tr } from '../i18n/tr';
import { catalogueStore, hostById } from '../stores/catalogue';
import type { SessionCallbacks, SessionSource } from './sources';
import { errorLine, infoLine } from './statusLines';

/** What one telnet session's event channel does with each event. */
export function telnetEventHandler(callbacks: SessionCallbacks) {
  return (m: unknown) => {
    if (!m || typeof m !== 'object') return;
    const e = m as Record<string, unknown>;
    if (e.type === 'closed') callbacks.onClosed({ exitStatus: typeof e.exit_status === 'number' ? e.exit_status : null });
    // The back end's own notices (the saved login went out), never the server's text.
    else if (e.type === 'banner' && typeof e.text === 'string') callbacks.print(infoLine(tr(e.text)));
  };
}

export const telnetSource: SessionSource = {
  reconnects: true,
  async open({ tab, cols, rows }, callbacks) {
    const host = hostById(catalogueStore.getState(), tab.hostId);
    if (!host) throw { kind: 'not_found', what: 'хост' };
    callbacks.print(infoLine(tr('Підключення до {0}:{1} через Telnet (без шифрування)…', host.hostname, host.port)));
    return api.telnetOpen(host.id, cols, rows, callbacks.output, telnetEventHandler(callbacks));
  },
  write: (sessionId, data) => api.write(sessionId, data, 'telnet'),
  resize: (sessionId, cols, rows) => api.resize(sessionId, cols, rows, 'telnet'),
  close: (sessionId) => api.close(sessionId, 'telnet'),
  closedLine(_exitStatus, reconnecting) {
    return reconnecting ? errorLine(tr("Зв'язок із пристроєм втрачено.")) : infoLine(tr("З'єднання закрито"));
  },
};
