// The settings page "Акаунт і синхронізація": the account card, the devices, then sync, whose
// danger zone opens the account deletion.
import { useState } from 'react';
import { useSignIn } from '../../../stores/signin';
import { SyncSection } from '../SyncSection';
import { AccountSection } from './AccountSection';
import { DeleteAccountDialog } from './DeleteAccountDialog';
import { DevicesSection } from './DevicesSection';
import './account.css';

export function AccountSettings({ closeSettings }: { closeSettings: () => void }) {
  const signedIn = useSignIn((s) => s.configured && s.account !== null);
  const [deleting, setDeleting] = useState(false);
  return (
    <div className="settings-section" data-account-settings>
      <AccountSection onDone={closeSettings} />
      <DevicesSection />
      {signedIn && <SyncSection onDeleteAccount={() => setDeleting(true)} />}
      {deleting && signedIn && <DeleteAccountDialog onClose={() => setDeleting(false)} onDone={closeSettings} />}
    </div>
  );
}
