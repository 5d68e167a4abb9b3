// The bar under a telnet tab's terminal: where it is connected, that nothing is encrypted, the
// chips every bar has, and the Break key a device's boot loader listens for.
import { api } from '../../api/api';
import type { HostRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import type { Tab } from '../../stores/tabs';
import { BreakButton } from './BreakButton';
import { CommonChips } from './CommonChips';

export function telnetTarget(host: Pick<HostRow, 'hostname' | 'port'>): string {
  return host.port === 23 ? host.hostname : `${host.hostname}:${host.port}`;
}

export function TelnetBar({ tab, host }: { tab: Tab; host: HostRow }) {
  return (
    <div className="term-status-bar" data-kind="telnet">
      <span className="term-status-item">telnet {telnetTarget(host)}</span>
      <span className="term-status-warn" title={tr('Telnet нічого не шифрує — навіть пароль іде мережею відкритим текстом')}>
        {tr('без шифрування')}
      </span>
      <CommonChips tab={tab} host={host} />
      <span className="term-status-fill" />
      <BreakButton tab={tab} title={tr('Надіслати Telnet Break (напр. перервати завантаження на Cisco)')} send={(id) => api.telnetBreak(id)} />
    </div>
  );
}
