// The keys and trust stores in one dialog, opened from the command palette: keys, trusted servers
// with the certificate authorities after them, and the SSH agent.
import { tr } from '../../i18n/tr';
import { dialogActions, useDialogs } from '../../stores/dialogs';
import { DialogFrame } from '../dialogs/DialogFrame';
import { AgentSection } from './AgentSection';
import { KeysSection } from './KeysSection';
import { KnownHostsSection } from './KnownHostsSection';
import './keys.css';

export function KeysDialog({ onClose }: { onClose: () => void }) {
  return (
    <DialogFrame title={tr('Ключі та довірені сервери')} width={660} onClose={onClose}>
      <div className="keys-dialog">
        <KeysSection />
        <KnownHostsSection />
        <AgentSection />
      </div>
    </DialogFrame>
  );
}

export function KeysDialogHost() {
  const open = useDialogs((s) => s.keysOpen);
  if (!open) return null;
  return <KeysDialog onClose={() => dialogActions.setKeys(false)} />;
}
