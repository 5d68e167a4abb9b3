// What the assistant panel of an SSH tab keeps and decides apart from its drawing: the consent
// flag, the recent commands of each host, the selection chip's plural, the reply of `ai_command`
// read defensively, and the rules of pasting a command into the terminal.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../../api/api';
import type { AiAnswer } from '../../api/records';
import { tr, UI_LANG } from '../../i18n/tr';
import { dialogActions } from '../../stores/dialogs';
import { tabActions } from '../../stores/tabStore';
import { insertQuestion } from '../../terminal/guards';
import { terminalRegistry, type TerminalHandle } from '../../terminal/registry';

export const CONSENT_KEY = 'zarn-ai-consent-v1';
export const MAX_INPUT = 500;
export const RECENT_LIMIT = 8;

export function hasConsent(): boolean {
  try {
    return localStorage.getItem(CONSENT_KEY) === '1';
  } catch {
    return false;
  }
}

export function giveConsent(): void {
  try {
    localStorage.setItem(CONSENT_KEY, '1');
  } catch {
    // the panel stays usable for this run
  }
}

// Memory only: a restart starts every host with no chips.
const recentStore = createStore<{ byHost: Readonly<Record<string, readonly string[]>> }>()(() => ({ byHost: {} }));
const NONE: readonly string[] = [];

export function recentCommands(hostId: string): readonly string[] {
  return recentStore.getState().byHost[hostId] ?? NONE;
}

export function useRecentCommands(hostId: string): readonly string[] {
  return useStore(recentStore, (s) => s.byHost[hostId] ?? NONE);
}

/** Puts a pasted command first among its host's chips, once, keeping the newest eight. */
export function rememberCommand(hostId: string, command: string): void {
  const before = recentCommands(hostId).filter((c) => c !== command);
  const byHost = { ...recentStore.getState().byHost, [hostId]: [command, ...before].slice(0, RECENT_LIMIT) };
  recentStore.setState({ byHost });
}

export function forgetRecentCommands(): void {
  recentStore.setState({ byHost: {} });
}

/** The selection as it goes with a request: trailing white space removed. */
export function selectionText(raw: string): string {
  return raw.trimEnd();
}

export function lineCount(text: string): number {
  return text === '' ? 0 : text.split(/\r\n|\r|\n/).length;
}

/** "+ N рядок|рядки|рядків" by the Ukrainian plural of N. */
export function selectionChip(lines: number): string {
  const tens = lines % 100;
  const ones = lines % 10;
  if (ones === 1 && tens !== 11) return tr('+ {0} рядок', lines);
  if (ones >= 2 && ones <= 4 && (tens < 12 || tens > 14)) return tr('+ {0} рядки', lines);
  return tr('+ {0} рядків', lines);
}

export function fixPrompt(): string {
  return tr('Ця команда не спрацювала (вивід нижче). Запропонуй виправлену команду.');
}

export type { AiAnswer };

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/** The back end's answer; anything missing or of another type counts as empty. */
export function readAnswer(v: unknown): AiAnswer {
  const o = v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  return {
    command: typeof o.command === 'string' ? o.command : '',
    explanation: typeof o.explanation === 'string' ? o.explanation : '',
    warnings: texts(o.warnings),
    dangers: texts(o.dangers),
    masked: typeof o.masked === 'number' && o.masked > 0 ? Math.floor(o.masked) : 0,
  };
}

export interface AiRequest {
  prompt: string;
  /** The text that goes with the prompt as terminal output, or null. */
  context: string | null;
}

export async function askAssistant(sessionId: string, req: AiRequest): Promise<AiAnswer> {
  return readAnswer(await api.aiCommand(sessionId, req.prompt, req.context, UI_LANG));
}

/** The context of "Виправити": the included selection, else the last command with its output. */
export function fixContext(selection: string | null, handle: TerminalHandle | undefined): string | null {
  if (selection) return selection;
  const last = handle?.lastRun() ?? '';
  return last.trim() === '' ? null : last;
}

export function closePanel(tabId: string): void {
  tabActions.updateTab(tabId, { aiOpen: false });
  terminalRegistry.get(tabId)?.focus();
}

/**
 * Pastes a command into the tab's terminal by the panel's rules; answers whether it went in. A
 * multi-line command asks first where the shell would run each line at once, unless the
 * production guard of the terminal asks its own question.
 */
export async function pasteCommand(tabId: string, hostId: string, command: string): Promise<boolean> {
  const handle = terminalRegistry.get(tabId);
  const text = command.trim();
  if (!handle || text === '') return false;
  if (/[\r\n]/.test(text) && !handle.safePaste && !handle.guarded) {
    const ok = await dialogActions.ask('confirm', insertQuestion());
    if (!ok) return false;
  }
  if (!(await handle.paste(text))) return false;
  try {
    if (await api.historyAccept(text)) rememberCommand(hostId, text);
  } catch {
    // a command the check could not judge is simply not offered again
  }
  return true;
}
