// The chip of the user's own access end in a team's header of the host list: time left, red in
// the last hour, drawn again every minute so the count keeps up without other changes.
import { useEffect, useState } from 'react';
import { tr } from '../../i18n/tr';
import { expiryDateText, expiryLeftText, serverOffset, useTeams } from '../../teams/teamsStore';
import { clock } from '../../timers/clock';

export const EXPIRY_CHIP_REDRAW_MS = 60_000;

/** Red while less than an hour is left by the service's clock. */
export function expiryUrgent(expiresAt: number, offset: number, nowMs = clock.now()): boolean {
  return expiresAt - (nowMs / 1000 + offset) < 3600;
}

export function TeamExpiryChip({ expiresAt }: { expiresAt: number }) {
  const [, redraw] = useState(0);
  useEffect(() => clock.every(EXPIRY_CHIP_REDRAW_MS, () => redraw((n) => n + 1)), []);
  const offset = useTeams((s) => serverOffset(s.view));
  const urgent = expiryUrgent(expiresAt, offset);
  return (
    <span className={`hs-expiry ${urgent ? 'hs-expiry-red' : 'hs-expiry-amber'}`} title={tr('Тимчасовий доступ: до {0}', expiryDateText(expiresAt))}>
      <svg width="11" height="11" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" aria-hidden="true">
        <circle cx="8" cy="8" r="6" />
        <path d="M8 4.5V8l2.5 1.5" />
      </svg>
      {expiryLeftText(expiresAt)}
    </span>
  );
}
