// Where a tab's file panel goes: beside the terminal behind a divider, alone in a files-only
// tab, or not at all; the "SFTP" button that opens it and Ctrl+Shift+E that shows or hides it.
import type { HostRow } from '../../api/records';
import type { Tab } from '../../stores/tabs';

/** The terminal's share of the pane's width while the panel is beside it. */
export const TERMINAL_SHARE = { first: 0.58, min: 0.25, max: 0.8 };

/** The width the panel opens at, at least, where the pane leaves the terminal its smallest share:
 * enough for the names beside the size, time and permission columns. */
export const PANEL_OPEN_WIDTH = 440;
/** The divider between the terminal and the panel. */
const DIVIDER_WIDTH = 4;

/** The terminal's share when the panel first opens in a pane `width` wide: the first share, or
 * less where that would leave the panel narrower than `PANEL_OPEN_WIDTH`. */
export function openingShare(width: number): number {
  if (!(width > 0)) return TERMINAL_SHARE.first;
  return Math.min(TERMINAL_SHARE.first, Math.max(TERMINAL_SHARE.min, 1 - (PANEL_OPEN_WIDTH + DIVIDER_WIDTH) / width));
}

/** The terminal's share with the divider at `x`, in a pane from `left` that is `width` wide. */
export function dividerShare(x: number, left: number, width: number): number {
  if (!(width > 0)) return TERMINAL_SHARE.first;
  const share = (x - left) / width;
  return Math.min(TERMINAL_SHARE.max, Math.max(TERMINAL_SHARE.min, share));
}

type HostKind = Pick<HostRow, 'kind'> | undefined;

/** The panel beside the terminal: an SSH host's tab with a session and the panel asked for. */
export function panelBeside(tab: Tab, host: HostKind): boolean {
  return host?.kind === 'ssh' && tab.sftpOpen && !!tab.sessionId && !tab.filesOnly;
}

/** A connected files-only tab is the panel and nothing else. */
export function panelAlone(tab: Tab): boolean {
  return !!tab.filesOnly && tab.status === 'connected' && !!tab.sessionId;
}

/** The floating "SFTP" button of a connected terminal. */
export function showsSftpButton(tab: Tab, host: HostKind): boolean {
  return tab.status === 'connected' && host?.kind === 'ssh' && !tab.sftpOpen && !tab.container && !tab.filesOnly;
}

/** Whether Ctrl+Shift+E shows or hides this tab's panel. */
export function shortcutTogglesPanel(tab: Tab | undefined, host: HostKind): tab is Tab {
  return !!tab && !!tab.sessionId && host?.kind === 'ssh' && !tab.filesOnly;
}
