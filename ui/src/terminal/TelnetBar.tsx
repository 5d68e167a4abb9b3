// The bar under a telnet tab's terminal: where it is connected, that nothing is encrypted, and
// the Break key a device's boot loader listens for.
import { useState } from 'react';
import { api } from '../api/api';
import { errorText } from '../api/errors';
import { tr } from '../i18n/tr';
import type { HostRow } from '../api/records';
import { dialogActions } from '../stores/dialogs';
import type { Tab } from '../stores/tabs';

export function telnetTarget(host: Pick<HostRow, 'hostname' | 'port'>): string {
  return host.port === 23 ? host.hostname : `${host.hostname}:${host.port}`;
}

export function TelnetBar({ tab, host }: { tab: Tab; host: HostRow }) {
  const [sending, setSending] = useState(false);
  const sessionId = tab.status === 'connected' ? tab.sessionId : undefined;
  const sendBreak = () => {
    if (!sessionId) return;
    setSending(true);
    api
      .telnetBreak(sessionId)
      .then(() => dialogActions.toast(tr('Break надіслано')))
      .catch((e) => dialogActions.toast(errorText(e), 'error'))
      .finally(() => setSending(false));
  };
  return (
    <div className="term-status-bar" data-kind="telnet">
      <span className="term-status-item">telnet {telnetTarget(host)}</span>
      <span className="term-status-warn" title={tr('Telnet нічого не шифрує — навіть пароль іде мережею відкритим текстом')}>
        {tr('без шифрування')}
      </span>
      <span className="term-status-fill" />
      <button
        type="button"
        className="term-bar-button"
        disabled={!sessionId || sending}
        title={tr('Надіслати Telnet Break (напр. перервати завантаження на Cisco)')}
        onClick={sendBreak}
      >
        Break
      </button>
    </div>
  );
}
