// The bar under a local shell's terminal: the shell and that it runs on this computer, with the
// chips every bar has.
import type { HostRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import type { Tab } from '../../stores/tabs';
import { CommonChips } from './CommonChips';

export function LocalBar({ tab, host }: { tab: Tab; host: HostRow }) {
  return (
    <div className="term-status-bar" data-kind="local">
      <span className="term-status-item">{host.name}</span>
      <span>{tr('· цей ПК')}</span>
      <CommonChips tab={tab} host={host} />
      <span className="term-status-fill" />
    </div>
  );
}
