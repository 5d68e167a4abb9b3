// Notices about tabs the user is not looking at, and system notifications when the window is
// not being watched at all. Below the views, so the terminal and the agents can send them.
import { dialogActions, type Toast } from './dialogs';
import { tabsOnScreen, type NoticeKind, type TabNotice } from './tabs';

type ToastTone = Toast['tone'];
const showToast = (text: string, tone: ToastTone) => dialogActions.toast(text, tone);

export type { NoticeKind, TabNotice };

export interface AttentionNotice {
  title: string;
  body: string;
  kind: NoticeKind;
}

/** What the router needs of the tabs; the tab store provides it through `bindAttentionTarget`. */
export interface AttentionTarget {
  activeTabId: string | null;
  split: readonly string[];
  setNotice: (tabId: string, notice: TabNotice) => void;
  toast?: (text: string, tone: ToastTone) => unknown;
}

let boundTarget: (() => AttentionTarget) | null = null;

export function bindAttentionTarget(get: (() => AttentionTarget) | null): void {
  boundTarget = get;
}

export function isTabOnScreen(tabId: string, t: Pick<AttentionTarget, 'activeTabId' | 'split'>): boolean {
  return tabsOnScreen(t).includes(tabId);
}

export function isUserWatching(doc: Document = document): boolean {
  return doc.hasFocus() && doc.visibilityState === 'visible';
}

export function notifyAttention(tabId: string, notice: AttentionNotice, target: AttentionTarget | null = boundTarget?.() ?? null): void {
  const onScreen = target !== null && isTabOnScreen(tabId, target);
  const watching = isUserWatching();
  if (onScreen && watching) return;
  if (!onScreen && target !== null) {
    target.setNotice(tabId, { kind: notice.kind, text: notice.body ? `${notice.title}\n${notice.body}` : notice.title });
  }
  if (watching) {
    const text = notice.body ? `${notice.title}. ${notice.body}` : notice.title;
    (target?.toast ?? showToast)(text, notice.kind === 'fail' ? 'error' : 'ok');
  } else {
    void notifySystem(notice.title, notice.body);
  }
}

// Page-wide answer to "may we notify?"; null until asked, and again after a failure. Kept as a
// promise so calls made while the question is open share it instead of asking twice.
let permitted: Promise<boolean> | null = null;

type NotificationApi = {
  permission: NotificationPermission;
  requestPermission: () => Promise<NotificationPermission>;
  new (title: string, options?: NotificationOptions): unknown;
};

function notificationApi(): NotificationApi | null {
  const api = (globalThis as { Notification?: NotificationApi }).Notification;
  return typeof api === 'function' ? api : null;
}

async function askPermission(api: NotificationApi): Promise<boolean> {
  // "default" and "denied" both mean not yet granted; the web view then asks the user once.
  if (api.permission === 'granted') return true;
  return (await api.requestPermission()) === 'granted';
}

/** Shows a system notification; anything that goes wrong drops it silently. */
export async function notifySystem(title: string, body: string): Promise<void> {
  try {
    const api = notificationApi();
    if (api === null) return;
    permitted ??= askPermission(api);
    if (await permitted) new api(title, { body });
  } catch {
    permitted = null;
  }
}

/** For tests: forget the cached permission. */
export function resetNotificationPermission(): void {
  permitted = null;
}
