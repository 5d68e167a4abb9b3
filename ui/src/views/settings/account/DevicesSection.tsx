// "Мої пристрої": the account's signed-in devices, each but this one with its own sign-out, and
// sign-out of all the others at once.
import { useCallback, useEffect, useState } from 'react';
import { api } from '../../../api/api';
import { errorText } from '../../../api/errors';
import type { DeviceInfo } from '../../../api/records';
import { tr, trAs } from '../../../i18n/tr';
import { dialogActions } from '../../../stores/dialogs';
import { useSignIn } from '../../../stores/signin';
import { deviceLabel } from '../../../timers/deviceCheck';
import { Spinner } from '../../dialogs/controls';
import { RefreshIcon, TerminalIcon } from '../../dialogs/icons';
import { lastSeenText, signInDateText } from './accountText';

function detailLine(d: DeviceInfo): string {
  return [
    d.current ? tr('активний зараз') : lastSeenText(d.last_seen_at),
    d.ip ?? '',
    d.app_version ? `Zarn ${d.app_version}` : '',
    tr('вхід {0}', signInDateText(d.created_at)),
  ]
    .filter((part) => part !== '')
    .join(' · ');
}

export function DevicesSection() {
  const shown = useSignIn((s) => s.configured && s.account !== null);
  const [devices, setDevices] = useState<DeviceInfo[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Null, the id being revoked, or every other device at once.
  const [busy, setBusy] = useState<number | 'others' | null>(null);

  const load = useCallback(async () => {
    setError(null);
    try {
      setDevices(await api.devicesList());
    } catch (e) {
      setError(errorText(e));
    }
  }, []);
  useEffect(() => {
    if (shown) void load();
  }, [shown, load]);
  if (!shown) return null;

  const revoke = async (d: DeviceInfo) => {
    const yes = await dialogActions.ask('confirm', {
      title: tr('Вийти на «{0}»?', deviceLabel(d)),
      message: tr('Zarn на тому пристрої вийде з акаунта при наступному зверненні до сервера — щоб повернутися, там доведеться увійти через Google знову. Якщо це був не ви, змініть і пароль Google.'),
      confirmLabel: tr('Вийти на ньому'),
      danger: true,
    });
    if (!yes) return;
    setBusy(d.id);
    try {
      await api.deviceRevoke(d.id);
      setDevices((list) => list?.filter((x) => x.id !== d.id) ?? list);
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    } finally {
      setBusy(null);
    }
  };

  const revokeOthers = async () => {
    const yes = await dialogActions.ask('confirm', {
      title: tr('Вийти на всіх інших пристроях?'),
      message: tr('Цей комп\'ютер лишиться в акаунті, на решті доведеться увійти знову.'),
      confirmLabel: tr('Вийти на інших'),
      danger: true,
    });
    if (!yes) return;
    setBusy('others');
    try {
      const count = await api.devicesRevokeOthers();
      setDevices((list) => list?.filter((x) => x.current) ?? list);
      dialogActions.toast(tr('Відкликано сесій: {0}', count));
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    } finally {
      setBusy(null);
    }
  };

  const others = devices?.filter((d) => !d.current).length ?? 0;
  return (
    <section className="account-card" data-devices>
      <h3 className="account-heading">
        {tr('Мої пристрої')}
        <button type="button" className="account-refresh" title={tr('Оновити')} aria-label={tr('Оновити')} onClick={() => void load()}>
          <RefreshIcon />
        </button>
      </h3>
      {error !== null && (
        <div className="account-error" role="alert">
          {error}
        </div>
      )}
      {devices === null && error === null && (
        <div className="account-loading" role="status">
          <Spinner /> {trAs('loading', 'Завантаження…')}
        </div>
      )}
      {devices !== null && (
        <>
          <ul className="devices-list">
            {devices.map((d) => (
              <li key={d.id} className="device-row" data-device={d.id}>
                <span className={d.current ? 'device-icon device-icon-current' : 'device-icon'} aria-hidden="true">
                  <TerminalIcon />
                </span>
                <span className="device-text">
                  <span className="device-name">
                    {deviceLabel(d)}
                    {d.current && <span className="device-badge">{tr('цей пристрій')}</span>}
                  </span>
                  <span className="device-detail">{detailLine(d)}</span>
                </span>
                {!d.current && (
                  <button type="button" className="device-revoke" disabled={busy !== null} onClick={() => void revoke(d)}>
                    {busy === d.id && <Spinner />}
                    {trAs('sign-out', 'Вийти')}
                  </button>
                )}
              </li>
            ))}
          </ul>
          <div className="account-hint">{tr('Невідомий пристрій чи місце? Вийдіть на ньому й змініть пароль Google.')}</div>
          {others > 1 && (
            <button type="button" className="account-link" disabled={busy !== null} onClick={() => void revokeOthers()}>
              {tr('Вийти на всіх, крім цього')}
            </button>
          )}
        </>
      )}
    </section>
  );
}
