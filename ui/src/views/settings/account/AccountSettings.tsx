// The settings page "Акаунт і синхронізація": the account card, the devices, then sync.
import { AccountSection } from './AccountSection';
import { DevicesSection } from './DevicesSection';
import './account.css';

export function AccountSettings({ closeSettings }: { closeSettings: () => void }) {
  return (
    <div className="settings-section" data-account-settings>
      <AccountSection onDone={closeSettings} />
      <DevicesSection />
      <div data-sync-slot />
    </div>
  );
}
