// The bar under a serial tab's terminal: the port and its line settings, the chips every bar
// has (recorded session, note, search), and the Break key a device's boot loader listens for.
import { api } from '../../api/api';
import type { HostRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import type { Tab } from '../../stores/tabs';
import { BreakButton } from './BreakButton';
import { CommonChips } from './CommonChips';
import { serialLineText } from '../../terminal/serialSource';

export function SerialBar({ tab, host }: { tab: Tab; host: HostRow }) {
  return (
    <div className="term-status-bar" data-kind="serial">
      <span className="term-status-item">{serialLineText(host.hostname, host.serial)}</span>
      <CommonChips tab={tab} host={host} />
      <span className="term-status-fill" />
      <BreakButton tab={tab} title={tr('Надіслати сигнал Break (напр. вхід у ROMMON на Cisco)')} send={(id) => api.serialBreak(id)} />
    </div>
  );
}
