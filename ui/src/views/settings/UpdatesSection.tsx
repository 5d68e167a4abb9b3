// The updates group of the settings window, drawn with the window's own controls: the last
// check's outcome, a check or the install dialog on request, the automatic checks' switch.
import { tr, UI_LOCALE } from '../../i18n/tr';
import { settingsStore, useSettings } from '../../stores/settings';
import { useSignIn } from '../../stores/signin';
import { clock } from '../../timers/clock';
import { autoUpdateEnabled, checkForUpdates, openUpdateDialog, updateFeedHost, useUpdates } from '../../updates/updatesStore';
import { Button, Spinner } from '../dialogs/controls';
import '../updates/updates.css';
import { SettingGroup, SettingSwitch } from './SettingControls';

function StatusLine({ feed }: { feed: boolean }) {
  const s = useUpdates((st) => st);
  // A build without a feed never learns of a newer version, so it never says there is none.
  if (!feed) return <span className="up-muted">{tr('Ця збірка не може перевіряти оновлення: у ній не вказано, звідки їх брати')}</span>;
  if (s.available) return <span className="up-accent">{tr('Доступна версія {0}', s.available.version)}</span>;
  if (s.checking) return <span>{tr('Перевіряю…')}</span>;
  if (s.error) return <span className="up-error">{s.error}</span>;
  if (s.checkedAt !== null) {
    const at = new Date(s.checkedAt).toLocaleTimeString(UI_LOCALE, { hour: '2-digit', minute: '2-digit' });
    return <span>{tr('У вас найновіша версія (перевірено о {0})', at)}</span>;
  }
  return <span className="up-muted">{tr('Ще не перевіряли')}</span>;
}

/** The settings' "Оновлення" group. Without a feed in the build there is nothing to switch
 * on or check, and the status says so. */
export function UpdatesSection() {
  const available = useUpdates((s) => s.available);
  const checking = useUpdates((s) => s.checking);
  const installing = useUpdates((s) => s.progress !== null);
  // Read for their changes: the switch follows the preference and the sign-in state.
  useSettings((s) => s.autoUpdate);
  useSignIn((s) => s.account);
  const host = updateFeedHost();
  return (
    <SettingGroup title={tr('Оновлення')}>
      <div className="up-status-row">
        <div className="up-status">
          <StatusLine feed={host !== ''} />
        </div>
        {available ? (
          <Button variant="primary" size="sm" disabled={installing} onClick={openUpdateDialog}>
            {tr('Оновити…')}
          </Button>
        ) : (
          <Button size="sm" disabled={checking || installing || host === ''} onClick={() => void checkForUpdates(true, () => clock.now())}>
            {checking && <Spinner className="up-spinner" />}
            {tr('Перевірити оновлення')}
          </Button>
        )}
      </div>
      {host !== '' && (
        <SettingSwitch
          label={tr('Перевіряти оновлення автоматично')}
          hint={`${tr('При запуску й кожні 6 годин. Це запит до')} ${host}${tr(': сервер бачить IP-адресу й версію Zarn. Встановлюється лише після вашого «Оновити». Без акаунта за замовчуванням вимкнено.')}`}
          value={autoUpdateEnabled()}
          onChange={(v) => settingsStore.getState().set({ autoUpdate: v })}
        />
      )}
    </SettingGroup>
  );
}
