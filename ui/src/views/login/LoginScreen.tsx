// The sign-in screen of a build that can sign in. The sign-in flow itself comes with the
// account views; what is here is the way in without an account.
import { signInActions } from '../../stores/signin';
import { tr } from '../../i18n/tr';
import { TitleStrip } from '../chrome/WindowControls';

export function LoginScreen() {
  return (
    <div className="login-screen">
      <TitleStrip />
      <h1>Zarn</h1>
      <button type="button" onClick={() => signInActions.continueAsGuest()}>
        {tr('Продовжити без входу')}
      </button>
    </div>
  );
}
