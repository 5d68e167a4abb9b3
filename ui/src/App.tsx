// The root view: decides between the lock screen, the login screen and the main layout once
// both the sign-in status and the lock status are known, and starts the page's jobs.
import { useEffect, useState } from 'react';
import { startMark, startMarkWhen } from './startTrace';
import { HOSTS_CHANGED, listen } from './api/ipc';
import { errorText } from './api/errors';
import { refreshLock, useLock } from './stores/lock';
import { installAppShortcuts } from './views/main/shortcuts';
import { catalogueActions, catalogueStore, useCatalogue } from './stores/catalogue';
import { dialogActions, dialogStore, useDialogs } from './stores/dialogs';
import { tabActions, tabStore, useTabs } from './stores/tabStore';
import { signInActions, useSignIn } from './stores/signin';
import { LockScreen } from './views/lock/LockScreen';
import { LoginScreen } from './views/login/LoginScreen';
import { bindAttentionTarget } from './views/dialogs/notify';
import { PaneArea } from './views/tabs/PaneArea';
import { TabStrip } from './views/tabs/TabStrip';
import { PromptHost } from './views/dialogs/PromptHost';
import { HostDialogHost } from './views/hosts/HostDialog';
import { HostSidebar } from './views/hosts/HostSidebar';
import { NotesDialogHost } from './views/notes/NotesDialog';
import { RemindersDialogHost } from './views/reminders/RemindersView';
import { SnippetPicker } from './views/snippets/SnippetPicker';
import { SnippetsDialogHost } from './views/snippets/SnippetsDialog';
import { FileManagerDialogHost } from './views/files/FileManagerDialog';
import { KeysDialogHost } from './views/settings/KeysDialog';
import { SettingsWindowHost } from './views/settings/SettingsWindow';
import { LogViewerHost } from './views/logs/LogViewer';
import { TunnelsDialogHost } from './views/tunnels/TunnelsDialog';
import { MultiExecDialogHost } from './views/multiexec/MultiExecDialog';
import { ImportWizardHost } from './views/import/ImportWizard';
import { AgentsDashboardHost } from './views/agents/AgentsDashboard';
import { sshSessionOf } from './views/files/fileManager';
import { fileManagerActions } from './stores/fileManager';
import { startTimers } from './timers/jobs';
import { expiryWatcherStart } from './teams/expiryWatcher';
import { syncFollowAccount } from './sync/syncStore';
import { teamsFollowAccount } from './teams/teamsStore';
import { install as installTestBuild } from './e2e/install';
import { followUiTheme } from './terminal/themes';
import { refreshUserFonts } from './terminal/userFonts';
import { CommandPalette } from './views/dialogs/CommandPalette';
import type { PaletteActions, PaletteHost } from './views/dialogs/palette';
import { ToastStack } from './views/dialogs/ToastStack';
import { UpdateDialogHost, UpdateToast } from './views/updates/UpdateViews';
import { VaultDialogs } from './views/vault/VaultDialogs';
import { sanitizeWorkspaces, useSettings } from './stores/settings';
import { followTabPersistence } from './stores/sessionRestore';
import { openWorkspace, storedWorkspaces } from './stores/workspaces';

export type Screen = 'blank' | 'lock' | 'login' | 'main' | 'main-locked';

export function screenFor(
  s: { ready: boolean; configured: boolean; account: unknown; guest: boolean },
  lock: { known: boolean; locked: boolean },
): Screen {
  if (!s.ready || !lock.known) return 'blank';
  const loginDue = s.configured && !s.account && !s.guest;
  if (loginDue) return lock.locked ? 'lock' : 'login';
  return lock.locked ? 'main-locked' : 'main';
}

// The test build of the program marks the page; only then its own module is installed.
function installTestBuildModule(): () => void {
  const marked = (window as unknown as { __zarnTestBuild?: boolean }).__zarnTestBuild === true;
  return marked ? installTestBuild() : () => undefined;
}

// What the first frame needs and what follows the page from its start; each start returns its
// stop. `firstLoad` hears when the first host list has answered or failed.
export function startApp(firstLoad: () => void = () => undefined): () => void {
  startMark('app mount');
  const stops: (() => void)[] = [];
  stops.push(followUiTheme());
  stops.push(installTestBuildModule());
  stops.push(listen(HOSTS_CHANGED, () => void catalogueActions.refreshQuiet().catch(() => undefined)));
  const lockRead = refreshLock();
  startMarkWhen(lockRead, 'lock known');
  void lockRead;
  stops.push(installAppShortcuts());
  const signInRead = signInActions.refresh();
  startMarkWhen(signInRead, 'sign-in known');
  void signInRead;
  const hostsRead = catalogueActions.load();
  startMarkWhen(hostsRead, 'hosts known');
  hostsRead.catch((e) => dialogActions.toast(errorText(e), 'error')).finally(firstLoad);
  void catalogueActions.loadLocalShells();
  void catalogueActions.refreshLogs();
  void refreshUserFonts();
  // Restores the last run's tabs once, then keeps them saved while the main layout is usable.
  stops.push(followTabPersistence());
  // Notices about tabs land on the tabs' badges.
  bindAttentionTarget(() => {
    const s = tabStore.getState();
    return { activeTabId: s.activeTabId, split: s.split, setNotice: (id, notice) => tabActions.updateTab(id, { notice }) };
  });
  stops.push(() => bindAttentionTarget(null));
  // The web view's own menu only where text is edited.
  const onMenu = (e: MouseEvent) => {
    const t = e.target as HTMLElement | null;
    if (!t?.closest('input, textarea')) e.preventDefault();
  };
  window.addEventListener('contextmenu', onMenu);
  stops.push(() => window.removeEventListener('contextmenu', onMenu));
  return () => stops.forEach((stop) => stop());
}

// The background jobs, started once the first frame with the host list is on screen: their
// first calls and answers would otherwise share the page's thread and the back end with it.
export function startAfterFirstFrame(): () => void {
  performance.mark(FIRST_FRAME_MARK);
  startMark('jobs');
  const stops = [startTimers(), expiryWatcherStart(), teamsFollowAccount(), syncFollowAccount()];
  return () => stops.forEach((stop) => stop());
}

/** The page's mark of the first frame with its first data, when the background jobs start. */
export const FIRST_FRAME_MARK = 'zarn-first-frame';

// Runs `start` after the frame that first shows `drawn`: a task queued from the frame's
// callback runs once the frame is painted. Its stop runs when the view goes.
function useAfterFrame(drawn: boolean, start: () => () => void) {
  useEffect(() => {
    if (!drawn) return;
    let stop: (() => void) | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => (stop = start()), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
      stop?.();
    };
  }, [drawn, start]);
}

// What the palette's entries do.
const paletteActions: PaletteActions = {
  openTab: (hostId) => tabActions.openHostTab(hostId),
  openWorkspace: (picked) => {
    const ws = storedWorkspaces().find((w) => w.id === picked.id);
    if (ws) openWorkspace(ws);
  },
  newHost: () => dialogActions.openHostDialog(null),
  openMultiExec: () => dialogActions.openMultiExec(),
  openFileManager: () => {
    const { tabs, activeTabId } = tabStore.getState();
    fileManagerActions.show(sshSessionOf(tabs.find((t) => t.id === activeTabId), catalogueStore.getState().hosts));
  },
  openLogs: () => dialogActions.openLogs(null),
  openNotes: () => dialogActions.openNotes(),
  openVariables: () => dialogActions.openSnippets(undefined, 'variables'),
  openImport: () => dialogActions.setImport(true),
  openKeys: () => dialogActions.setKeys(true),
};

function Palette() {
  const hosts = useCatalogue((s) => s.hosts) as unknown as PaletteHost[];
  const groups = useCatalogue((s) => s.groups);
  const localHosts = useCatalogue((s) => s.localHosts) as unknown as PaletteHost[];
  const stored = useSettings((s) => s.workspaces);
  const workspaces = sanitizeWorkspaces(stored);
  return (
    <CommandPalette
      hosts={hosts}
      groups={groups}
      localHosts={localHosts}
      workspaces={workspaces}
      actions={paletteActions}
      onClose={() => dialogStore.getState().paletteOpen && dialogActions.setPalette(false)}
    />
  );
}

// Whether the fonts of the first frame are there; no promise: at once.
function useFontsReady(fontsReady: Promise<unknown> | undefined): boolean {
  const [ready, setReady] = useState(fontsReady === undefined);
  useEffect(() => {
    let live = true;
    void fontsReady?.finally(() => live && setReady(true));
    return () => {
      live = false;
    };
  }, [fontsReady]);
  return ready;
}

/** `fontsReady`: nothing is drawn before it settles; the jobs and first reads start at once. */
export function App({ fontsReady }: { fontsReady?: Promise<unknown> } = {}) {
  const fontsDone = useFontsReady(fontsReady);
  const paletteOpen = useDialogs((s) => s.paletteOpen);
  const sidebarCollapsed = useTabs((s) => s.sidebarCollapsed);
  const signIn = useSignIn((s) => s);
  const lock = useLock((s) => s);
  const [firstLoadDone, setFirstLoadDone] = useState(false);
  useEffect(() => startApp(() => setFirstLoadDone(true)), []);
  const screen = fontsDone ? screenFor(signIn, lock) : 'blank';
  // Neither comes back once there: the jobs start once.
  useAfterFrame(screen !== 'blank' && firstLoadDone, startAfterFirstFrame);
  useEffect(() => {
    if (screen !== 'blank') startMark(`screen ${screen}`);
  }, [screen]);
  if (screen === 'blank') return null;
  if (screen === 'lock') return <LockScreen />;
  if (screen === 'login') return <LoginScreen />;
  const locked = screen === 'main-locked';
  return (
    <>
      <div className="main-layout" inert={locked} aria-hidden={locked || undefined}>
        {!sidebarCollapsed && <HostSidebar />}
        <main className="main-column">
          <TabStrip />
          <PaneArea />
        </main>
        {paletteOpen && <Palette />}
        <HostDialogHost />
        <NotesDialogHost />
        <SnippetsDialogHost />
        <SnippetPicker />
        <RemindersDialogHost />
        <FileManagerDialogHost />
        <KeysDialogHost />
        <SettingsWindowHost />
        <LogViewerHost />
        <TunnelsDialogHost />
        <MultiExecDialogHost />
        <ImportWizardHost />
        <AgentsDashboardHost />
        <UpdateDialogHost />
        <VaultDialogs />
        <PromptHost />
        <ToastStack leading={<UpdateToast />} />
      </div>
      {locked && <LockScreen />}
    </>
  );
}
