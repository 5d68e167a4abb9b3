// The bar under a local shell's terminal: the shell and that it runs on this computer, with the
// chip of a recorded session. It is there only while sessions are logged.
import type { HostRow } from '../api/records';
import { tr } from '../i18n/tr';
import type { Tab } from '../stores/tabs';
import { LogChip } from './LogChip';

export function LocalBar({ tab, host }: { tab: Tab; host: HostRow }) {
  return (
    <div className="term-status-bar" data-kind="local">
      <span className="term-status-item">{host.name}</span>
      <span>{tr('· цей ПК')}</span>
      <LogChip tab={tab} />
      <span className="term-status-fill" />
    </div>
  );
}
