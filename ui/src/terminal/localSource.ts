// The session source of local-shell tabs: the shell named after the tab's "local:" prefix, its
// output straight into the widget, and the line written when it ends. A shell that ended is
// not started again by itself; the closed bar opens it anew.
import { api } from '../api/api';
import { tr } from '../i18n/tr';
import { shellIdOf } from '../stores/catalogue';
import type { SessionSource } from './sources';
import { infoLine } from './statusLines';

export const localSource: SessionSource = {
  reconnects: false,
  open({ tab, cols, rows }, callbacks) {
    return api.localOpen(shellIdOf(tab.hostId) ?? '', cols, rows, callbacks.output, (m: unknown) => {
      const e = m as Record<string, unknown> | null;
      if (e?.type === 'closed') callbacks.onClosed({ exitStatus: typeof e.exit_status === 'number' ? e.exit_status : null });
    });
  },
  write: (sessionId, data) => api.write(sessionId, data, 'local'),
  resize: (sessionId, cols, rows) => api.resize(sessionId, cols, rows, 'local'),
  close: (sessionId) => api.close(sessionId, 'local'),
  closedLine(exitStatus) {
    return infoLine(exitStatus !== null && exitStatus !== 0 ? tr('Термінал завершено (код {0})', exitStatus) : tr('Термінал завершено'));
  },
};
