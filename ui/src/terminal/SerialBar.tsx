// The bar under a serial tab's terminal: the port and its line settings, and the Break key a
// device's boot loader listens for.
import { useState } from 'react';
import { api } from '../api/api';
import { errorText } from '../api/errors';
import type { HostRow } from '../api/records';
import { tr } from '../i18n/tr';
import { dialogActions } from '../stores/dialogs';
import type { Tab } from '../stores/tabs';
import { serialLineText } from './serialSource';

export function SerialBar({ tab, host }: { tab: Tab; host: HostRow }) {
  const [sending, setSending] = useState(false);
  const sessionId = tab.status === 'connected' ? tab.sessionId : undefined;
  const sendBreak = () => {
    if (!sessionId) return;
    setSending(true);
    api
      .serialBreak(sessionId)
      .then(() => dialogActions.toast(tr('Break надіслано')))
      .catch((e) => dialogActions.toast(errorText(e), 'error'))
      .finally(() => setSending(false));
  };
  return (
    <div className="term-status-bar" data-kind="serial">
      <span className="term-status-item">{serialLineText(host.hostname, host.serial)}</span>
      <span className="term-status-fill" />
      <button
        type="button"
        className="term-bar-button"
        disabled={!sessionId || sending}
        title={tr('Надіслати сигнал Break (напр. вхід у ROMMON на Cisco)')}
        onClick={sendBreak}
      >
        Break
      </button>
    </div>
  );
}
