// The small box of a connected password host's tab that offers key login instead.
import { useMemo, useState, useSyncExternalStore } from 'react';
import type { HostRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import { dismissKeyOffer, enableKeyLogin, offersKeyLogin, parseKeyOffers, storedKeyOffers, subscribeKeyOffers } from '../../keys/keyLogin';
import type { Tab } from '../../stores/tabs';
import { IconButton } from '../dialogs/controls';
import { CrossIcon, KeyIcon } from '../dialogs/icons';

export function KeyOffer({ tab, host }: { tab: Tab; host: HostRow | undefined }) {
  const stored = useSyncExternalStore(subscribeKeyOffers, storedKeyOffers);
  const dismissed = useMemo(() => parseKeyOffers(stored), [stored]);
  const [busy, setBusy] = useState(false);
  if (!host || !tab.sessionId || !offersKeyLogin(tab, host, dismissed)) return null;
  const sessionId = tab.sessionId;
  const enable = async () => {
    setBusy(true);
    await enableKeyLogin(sessionId, host);
    setBusy(false);
  };
  return (
    <div className="key-offer" role="status" data-key-offer={tab.id}>
      <span className="key-offer-text">{tr('Входити без пароля?')}</span>
      <button type="button" className="key-offer-on" disabled={busy} onClick={() => void enable()}>
        <KeyIcon />
        {tr(' Увімкнути')}
      </button>
      <IconButton label={tr('Не пропонувати для цього хоста')} onClick={() => dismissKeyOffer(host.id)}>
        <CrossIcon />
      </IconButton>
    </div>
  );
}
