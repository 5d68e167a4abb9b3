// The Break key of a status bar: sends the line's break signal while the tab is connected,
// once at a time, and says how it went.
import { useState } from 'react';
import { errorText } from '../../api/errors';
import { tr } from '../../i18n/tr';
import { dialogActions } from '../../stores/dialogs';
import type { Tab } from '../../stores/tabs';

export function BreakButton({ tab, title, send }: { tab: Tab; title: string; send: (sessionId: string) => Promise<unknown> }) {
  const [sending, setSending] = useState(false);
  const sessionId = tab.status === 'connected' ? tab.sessionId : undefined;
  const sendBreak = () => {
    if (!sessionId) return;
    setSending(true);
    send(sessionId)
      .then(() => dialogActions.toast(tr('Break надіслано')))
      .catch((e) => dialogActions.toast(errorText(e), 'error'))
      .finally(() => setSending(false));
  };
  return (
    <button type="button" className="term-bar-button" disabled={!sessionId || sending} title={title} onClick={sendBreak}>
      Break
    </button>
  );
}
