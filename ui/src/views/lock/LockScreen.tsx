// The screen over everything while the application is locked. Unlocking comes with the
// application lock's own views.
import { tr } from '../../i18n/tr';

export function LockScreen() {
  return (
    <div className="lock-screen" role="dialog" aria-modal="true">
      <h1>{tr('Zarn заблоковано')}</h1>
    </div>
  );
}
