// The fold-out under the long-command notices: a line for bash and one for zsh that make the
// shell report each command's exit status (OSC 133 "D"), each with a copy button.
import { useState } from 'react';
import { errorText } from '../../api/errors';
import { tr } from '../../i18n/tr';
import { dialogActions } from '../../stores/dialogs';
import { writeClipboardText } from '../../terminal/clipboard';
import { CopyIcon } from '../dialogs/icons';

// Both keep the status, print the mark with it, and give it back, so what runs after them in
// the prompt hook still sees the command's own status.
const MARK_FUNCTION = `__zarn_rc() { local s=$?; printf '\\033]133;D;%s\\007' "$s"; return $s; }`;
export const SHELL_MARK_LINES = {
  bash: `${MARK_FUNCTION}; PROMPT_COMMAND="__zarn_rc\${PROMPT_COMMAND:+; $PROMPT_COMMAND}"`,
  zsh: `${MARK_FUNCTION}; precmd_functions=(__zarn_rc $precmd_functions)`,
} as const;

export function ExitCodeLines() {
  const [open, setOpen] = useState(false);
  const copy = async (text: string) => {
    try {
      await writeClipboardText(text);
      dialogActions.toast(tr('Скопійовано'));
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    }
  };
  return (
    <div className="exit-code-lines">
      <button type="button" className="hl-more" aria-expanded={open} onClick={() => setOpen(!open)}>
        {tr("Точний код виходу (необов'язково)")}
      </button>
      {open && (
        <div className="setting-help">
          <p>
            {tr(
              'Без цього Zarn бачить кінець команди за запрошенням shell, а код виходу — ні. Додайте рядок у кінець ~/.bashrc (або ~/.zshrc) на сервері. У fish 4+ нічого додавати не треба.',
            )}
          </p>
          {(Object.keys(SHELL_MARK_LINES) as (keyof typeof SHELL_MARK_LINES)[]).map((shell) => (
            <div key={shell} className="exit-code-line">
              <span className="exit-code-shell">{shell}</span>
              <code className="selectable" data-shell={shell}>
                {SHELL_MARK_LINES[shell]}
              </code>
              <button type="button" className="exit-code-copy" title={tr('Копіювати')} aria-label={tr('Копіювати')} onClick={() => void copy(SHELL_MARK_LINES[shell])}>
                <CopyIcon />
              </button>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
