// A terminal's password chip without its view: watches the widget for a password prompt, knows
// which saved passwords it may offer, and runs the paste (the chip's buttons and Ctrl+Shift+P).
import type { Terminal } from '@xterm/xterm';
import { api } from '../api/api';
import type { HostRow } from '../api/records';
import { teamsView } from '../hosts/sections';
import { catalogueStore, hostById } from '../stores/catalogue';
import { dialogActions } from '../stores/dialogs';
import { tabStore } from '../stores/tabStore';
import type { Tab } from '../stores/tabs';
import type { KeyLike } from './keys';
import { PasswordPromptWatcher } from './passwordPrompt';
import { pasteCandidates, pasteChoice, pastePasswordFlow } from './pastePassword';

/** The own host's paste, Ctrl+Shift+P without Alt or Meta. */
export function isPasteOwnKey(e: KeyLike): boolean {
  return e.type === 'keydown' && e.ctrlKey && e.shiftKey && !e.altKey && !e.metaKey && e.code === 'KeyP';
}

/** Tabs on a telnet or plain SSH host, connected. */
export function promptWatched(tab: Tab | undefined, host: HostRow | undefined): boolean {
  return tab?.status === 'connected' && !!tab.sessionId && (host?.kind === 'ssh' || host?.kind === 'telnet');
}

export class TerminalPasswordChip {
  readonly watcher: PasswordPromptWatcher;
  private readonly stops: (() => void)[] = [];
  private pasting = false;

  constructor(
    private readonly tabId: string,
    private readonly term: Terminal,
  ) {
    this.watcher = new PasswordPromptWatcher({
      live: () => promptWatched(this.tab(), this.host()),
      buffer: () => term.buffer.active,
    });
    const parsed = term.onWriteParsed(() => this.watcher.output());
    const typed = term.onData((d) => this.watcher.input(d));
    this.stops.push(() => parsed.dispose(), () => typed.dispose(), () => this.watcher.dispose());
  }

  private tab(): Tab | undefined {
    return tabStore.getState().tabs.find((t) => t.id === this.tabId);
  }

  private host(): HostRow | undefined {
    const tab = this.tab();
    return tab ? hostById(catalogueStore.getState(), tab.hostId) : undefined;
  }

  /** The tab's own host when it is a candidate, and the others. */
  choice(): { own: HostRow | null; others: HostRow[] } {
    return pasteChoice(pasteCandidates(catalogueStore.getState().hosts, teamsView()), this.tab()?.hostId ?? '');
  }

  /** The widget's key handler: true when the key was the chip's. */
  key(e: KeyLike): boolean {
    if (!isPasteOwnKey(e) || this.watcher.cell.getState().at === null) return false;
    const own = this.choice().own;
    if (!own) return false;
    void this.paste(own);
    return true;
  }

  /** Types the host's saved password into this tab's session; the user presses Enter. */
  async paste(host: HostRow): Promise<void> {
    const sessionId = this.tab()?.sessionId;
    if (!sessionId || this.pasting) return;
    this.pasting = true;
    try {
      const done = await pastePasswordFlow(
        {
          paste: (s, h, c) => api.sessionPastePassword(s, h, c),
          askSecret: (options) => dialogActions.ask('input', options),
          toast: (text, tone) => dialogActions.toast(text, tone),
        },
        sessionId,
        host,
      );
      if (done) this.watcher.hide();
    } finally {
      this.pasting = false;
      this.term.focus();
    }
  }

  dispose(): void {
    this.stops.forEach((stop) => stop());
  }
}
