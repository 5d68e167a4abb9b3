// The update notice, the tab bar's update button and the dialog that installs; the settings'
// updates group is the settings window's (views/settings/UpdatesSection.tsx).
import { useEffect, useRef } from 'react';
import { tr } from '../../i18n/tr';
import { useCatalogue } from '../../stores/catalogue';
import { useLock } from '../../stores/lock';
import { useTabs } from '../../stores/tabStore';
import { clock, type Stop } from '../../timers/clock';
import { Button, IconButton, Spinner } from '../dialogs/controls';
import { DialogFrame } from '../dialogs/DialogFrame';
import { CrossIcon } from '../dialogs/icons';
import { downloadPercent, installUpdate, markUpdateShown, openUpdateDialog, updatesStore, useUpdates } from '../../updates/updatesStore';
import './updates.css';

export const TOAST_SHOWN_MS = 3_000;
export const TOAST_AFTER_LEAVE_MS = 1_500;

export function UpdateIcon({ size = 14 }: { size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" strokeLinejoin="round" aria-hidden="true">
      <path d="M13.5 8a5.5 5.5 0 11-1.6-3.9M13.5 2.5v3h-3" />
      <path d="M8 5.5v4M6.2 8l1.8 1.8L9.8 8" />
    </svg>
  );
}


/** The notice of a found version, first in the toast column. */
export function UpdateToast() {
  const version = useUpdates((s) => s.toast);
  const dialog = useUpdates((s) => s.dialog);
  const locked = useLock((s) => s.locked);
  const held = useRef(false);
  const timer = useRef<Stop>(() => undefined);
  const shown = version !== null && !locked && !dialog;

  useEffect(() => {
    if (version !== null && dialog) {
      markUpdateShown(version);
      updatesStore.getState().set({ toast: null });
    }
  }, [version, dialog]);

  useEffect(() => {
    if (!shown || version === null) return undefined;
    markUpdateShown(version);
    held.current = false;
    timer.current = clock.after(TOAST_SHOWN_MS, () => updatesStore.getState().set({ toast: null }));
    return () => timer.current();
  }, [shown, version]);

  if (!shown) return null;
  const hold = () => {
    held.current = true;
    timer.current();
  };
  const release = () => {
    if (!held.current) return;
    timer.current();
    timer.current = clock.after(TOAST_AFTER_LEAVE_MS, () => updatesStore.getState().set({ toast: null }));
  };
  return (
    <div className="z-toast up-toast" role="status" onMouseEnter={hold} onMouseLeave={release} onFocus={hold} onBlur={release}>
      <UpdateIcon />
      <span className="up-toast-text">{tr('Є Zarn {0}', version)}</span>
      <Button size="sm" variant="primary" onClick={openUpdateDialog}>
        {tr('Оновити…')}
      </Button>
      <IconButton label={tr('Закрити')} onClick={() => updatesStore.getState().set({ toast: null })}>
        <CrossIcon />
      </IconButton>
    </div>
  );
}

/** The tab bar's button while a release is known. */
export function UpdateButton() {
  const available = useUpdates((s) => s.available);
  if (!available) return null;
  return (
    <button type="button" className="strip-button up-strip" title={tr('Доступна нова версія Zarn')} onClick={openUpdateDialog}>
      <UpdateIcon />
      <span>{tr('Оновлення {0}', available.version)}</span>
    </button>
  );
}

function RestartWarning() {
  const tabs = useTabs((s) => s.tabs.filter((t) => t.status === 'connected' || t.status === 'connecting').length);
  const tunnels = useCatalogue((s) => Object.values(s.tunnelStatus).filter(Boolean).length);
  if (tabs === 0 && tunnels === 0) return null;
  return (
    <p className="up-warning">
      {tunnels > 0
        ? tr('Zarn перезапуститься: відкриті підключення ({0}) і тунелі ({1}) буде закрито.', tabs, tunnels)
        : tr('Zarn перезапуститься: відкриті підключення ({0}) буде закрито.', tabs)}
    </p>
  );
}

function InstallProgress() {
  const progress = useUpdates((s) => s.progress);
  if (!progress) return null;
  const percent = downloadPercent(progress);
  const bar = progress.kind === 'installing' ? 100 : (percent ?? 30);
  const line =
    progress.kind === 'installing'
      ? tr('Встановлення… Zarn зараз перезапуститься')
      : percent !== null
        ? tr('Завантаження… {0}%', percent)
        : tr('Завантаження…');
  return (
    <div className="up-progress">
      <div className="up-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={bar}>
        <div className="up-bar-fill" style={{ width: `${bar}%` }} />
      </div>
      <div className="up-progress-line">{line}</div>
    </div>
  );
}

/** The dialog that installs, while it is open and a release is known. */
export function UpdateDialogHost() {
  const dialog = useUpdates((s) => s.dialog);
  const available = useUpdates((s) => s.available);
  const installing = useUpdates((s) => s.progress !== null);
  const error = useUpdates((s) => s.error);
  if (!dialog || !available) return null;
  const close = () => {
    if (!updatesStore.getState().progress) updatesStore.getState().set({ dialog: false });
  };
  return (
    <DialogFrame
      title={tr('Оновлення Zarn')}
      width={460}
      onClose={close}
      footer={
        <>
          <Button disabled={installing} onClick={close}>
            {tr('Пізніше')}
          </Button>
          <Button variant="primary" disabled={installing} onClick={() => void installUpdate()}>
            {installing && <Spinner className="up-spinner" />}
            {tr('Оновити й перезапустити')}
          </Button>
        </>
      }
    >
      <p className="up-version">
        {tr('Доступна версія {0}', available.version)} <span className="up-muted">{tr('(у вас {0})', available.current)}</span>
      </p>
      {available.notes && <div className="up-notes">{available.notes}</div>}
      {!installing && <RestartWarning />}
      <InstallProgress />
      {error && <p className="up-error">{error}</p>}
      <p className="up-footnote">{tr('Оновлення підписане ключем Zarn — Zarn перевіряє підпис перед встановленням.')}</p>
    </DialogFrame>
  );
}
