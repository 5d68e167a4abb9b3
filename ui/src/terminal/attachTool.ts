// The terminal multiplexer a tab's shell lives in on the server (tmux or screen) and what the tab
// says when the server lacks it.
import type { HostRow } from '../api/records';
import { tr } from '../i18n/tr';

export type AttachTool = 'tmux' | 'screen';

/** The host's own choice; any other text means a plain shell. */
export function attachToolOf(host: HostRow | undefined): AttachTool | null {
  const attach = host?.attach;
  return attach === 'tmux' || attach === 'screen' ? attach : null;
}

/** An agent always lives in a session: the host's tool, else tmux. */
export function agentAttachTool(host: HostRow | undefined): AttachTool {
  return attachToolOf(host) ?? 'tmux';
}

/** The line written when the attach script found no tool on the server. */
export function attachMissingLine(tool: AttachTool, agent: boolean): string {
  return agent
    ? tr('На сервері немає {0} — агента запущено просто в shell, після обриву він не збережеться. Встановити {0} — кнопка під терміналом.', tool)
    : tr('На сервері немає {0} — відкрито звичайний shell, після обриву сесія не збережеться. Встановіть: sudo apt install {0}', tool);
}
