// The host's note over the right side of its terminal tab: read, or edit and save.
import { useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import { canEdit, teamIdOf, teamsView } from '../../hosts/sections';
import { tr } from '../../i18n/tr';
import type { HostRow } from '../../api/records';
import { catalogueActions } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { useSignIn } from '../../stores/signin';
import { tabActions } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { terminalRegistry } from '../../terminal/registry';
import { Button, IconButton } from '../dialogs/controls';
import { useEscapeLayer } from '../dialogs/escapeStack';
import { CrossIcon } from '../dialogs/icons';
import { MarkdownView } from './MarkdownView';
import { CHEAT_SHEET } from './NotesDialog';
import './notes.css';

export function HostNotePanel({ tab, host }: { tab: Tab; host: HostRow }) {
  const note = typeof host.notes === 'string' ? host.notes : '';
  const editable = canEdit(teamIdOf(host), teamsView());
  const synced = useSignIn((s) => s.account !== null);
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const [saving, setSaving] = useState(false);

  const close = () => {
    tabActions.updateTab(tab.id, { notesOpen: false });
    terminalRegistry.get(tab.id)?.focus();
  };
  const edit = () => {
    setText(note);
    setEditing(true);
  };
  const save = async () => {
    setSaving(true);
    try {
      await api.hostSetNotes(host.id, text);
      await catalogueActions.load();
      setEditing(false);
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    } finally {
      setSaving(false);
    }
  };

  // Escape leaves the editor first, then closes the panel; a dialog above it goes first.
  useEscapeLayer(() => (editing ? setEditing(false) : close()));

  const handle = tab.status === 'connected' ? terminalRegistry.get(tab.id) : undefined;
  const paste = handle ? (t: string) => void handle.paste(t) : null;

  return (
    <aside className="host-note-panel" aria-label={tr('Нотатка · {0}', host.name)}>
      <div className="hn-head">
        <span className="hn-title">{tr('Нотатка · {0}', host.name)}</span>
        {!editing && editable && note !== '' && (
          <Button size="sm" onClick={edit}>
            {tr('Редагувати')}
          </Button>
        )}
        <IconButton label={tr('Закрити (Esc)')} onClick={close}>
          <CrossIcon />
        </IconButton>
      </div>
      <div className="hn-body">
        {editing ? (
          <>
            <textarea
              autoFocus
              className="z-field hn-text"
              value={text}
              spellCheck={false}
              placeholder={tr('Як зайти, де логи, кого кликати, що не чіпати…')}
              onChange={(e) => setText(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && e.ctrlKey && !saving) {
                  e.preventDefault();
                  void save();
                }
              }}
            />
            <div className="nd-cheat">{tr(CHEAT_SHEET)}</div>
            <div className="nd-buttons">
              <Button onClick={() => setEditing(false)}>{tr('Скасувати')}</Button>
              <Button variant="primary" disabled={saving} onClick={() => void save()}>
                {tr('Зберегти')}
              </Button>
            </div>
          </>
        ) : note !== '' ? (
          <MarkdownView source={note} paste={paste} />
        ) : (
          <div className="nd-intro">
            <p>
              {synced
                ? tr('Нотаток до цього хоста ще немає. Запишіть, як зайти, де логи, що не чіпати — нотатка синхронізується разом із хостом.')
                : tr('Нотаток до цього хоста ще немає. Запишіть, як зайти, де логи, що не чіпати.')}
            </p>
            {editable && (
              <Button variant="primary" onClick={edit}>
                {tr('Додати нотатку')}
              </Button>
            )}
          </div>
        )}
      </div>
    </aside>
  );
}
