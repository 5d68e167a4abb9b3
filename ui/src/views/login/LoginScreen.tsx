// The sign-in screen of a build that can sign in: Google through the system browser, or on
// without an account. A sign-in the user cancels or declines in the browser leaves the screen
// idle and says nothing.
import { useState } from 'react';
import { api } from '../../api/api';
import { asAppError, errorText } from '../../api/errors';
import { signInActions } from '../../stores/signin';
import { tr } from '../../i18n/tr';
import { TitleStrip } from '../chrome/WindowControls';
import { Spinner } from '../dialogs/controls';
import { aboutInfo } from '../settings/SettingsWindow';
import './login.css';

const GoogleMark = () => (
  <svg width={18} height={18} viewBox="0 0 18 18" aria-hidden="true">
    <path fill="#4285f4" d="M17.6 9.2c0-.6-.1-1.2-.2-1.7H9v3.3h4.8a4.1 4.1 0 01-1.8 2.7v2.2h2.9c1.7-1.6 2.7-3.9 2.7-6.5z" />
    <path fill="#34a853" d="M9 18c2.4 0 4.5-.8 5.9-2.2L12 13.5c-.8.5-1.8.9-3 .9-2.3 0-4.3-1.6-5-3.7H1v2.3A9 9 0 009 18z" />
    <path fill="#fbbc05" d="M4 10.7a5.4 5.4 0 010-3.4V5H1a9 9 0 000 8z" />
    <path fill="#ea4335" d="M9 3.6c1.3 0 2.5.5 3.4 1.3l2.6-2.6A9 9 0 001 5l3 2.3c.7-2.1 2.7-3.7 5-3.7z" />
  </svg>
);

/** The footer's label: the host of the maker's page, or nothing when the build names none. */
function makerName(): string {
  try {
    return new URL(aboutInfo().site).host;
  } catch {
    return '';
  }
}

export function LoginScreen() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const maker = makerName();

  const signIn = async () => {
    setError(null);
    setBusy(true);
    try {
      signInActions.signedIn(await api.authLogin());
    } catch (e) {
      if (asAppError(e).kind !== 'cancelled') setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="login-screen">
      <TitleStrip />
      <div className="login-card">
        <img className="login-icon" src="/zarn-icon.png" alt="" width={64} height={64} />
        <h1 className="login-name">Zarn</h1>
        <div className="login-sub">{tr('SSH і SFTP клієнт')}</div>
        {busy ? (
          <div className="login-busy" role="status">
            <Spinner />
            <span>{tr('Завершіть вхід у браузері…')}</span>
            <button type="button" className="login-ghost login-small" onClick={() => void api.authCancel().catch(() => undefined)}>
              {tr('Скасувати')}
            </button>
          </div>
        ) : (
          <>
            <button type="button" className="login-google" onClick={() => void signIn()}>
              <GoogleMark />
              {tr('Увійти через Google')}
            </button>
            <button type="button" className="login-ghost" onClick={() => signInActions.continueAsGuest()}>
              {tr('Продовжити без входу')}
            </button>
          </>
        )}
        {error !== null && (
          <div className="login-error" role="alert">
            {error}
          </div>
        )}
        <div className="login-notes">
          <p>
            <span className="login-muted">{tr('З Google-акаунтом')}</span> {tr('— синхронізація хостів і налаштувань між')}{' '}
            {tr('пристроями (незабаром).')}
          </p>
          <p>
            <span className="login-muted">{tr('Без входу')}</span> {tr("— усе зберігається лише на цьому комп'ютері, нічого")}{' '}
            {tr('не передається на сервер.')}
          </p>
        </div>
      </div>
      {maker !== '' && (
        <button type="button" className="login-ghost login-small login-footer" onClick={() => void api.openHubra().catch(() => undefined)}>
          {maker}
        </button>
      )}
    </div>
  );
}
