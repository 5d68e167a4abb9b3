// The files of one session open in the user's editor, under its file panel: how the last save
// went and what can be done about it.
import { tr } from '../../i18n/tr';
import { finishEdit, overwriteEdit, retryEdit, revealEdit, useEdits, type EditEntry } from '../../stores/edits';
import { clockTime } from './sftpPanel';
import { Spinner } from '../dialogs/controls';

function StateText({ edit }: { edit: EditEntry }) {
  switch (edit.state) {
    case 'uploading':
      return (
        <span className="sftp-edit-state">
          <Spinner className="sftp-edit-spinner" />
          {tr('вивантаження…')}
        </span>
      );
    case 'saved':
      return <span className="sftp-edit-state">{tr('збережено о {0}', edit.savedAt === undefined ? '' : clockTime(edit.savedAt))}</span>;
    case 'conflict':
      return <span className="sftp-edit-state">{tr('на сервері змінився — не збережено')}</span>;
    case 'failed':
      return (
        <span className="sftp-edit-state" title={tr(edit.message ?? '')}>
          {tr('не вдалося зберегти')}
        </span>
      );
    default:
      return <span className="sftp-edit-state">{tr('редагується — збереження йдуть на сервер')}</span>;
  }
}

export function EditList({ sessionId }: { sessionId: string }) {
  const all = useEdits((s) => s.edits);
  const edits = all.filter((e) => e.sessionId === sessionId);
  if (edits.length === 0) return null;
  return (
    <ul className="sftp-edits" data-edits={sessionId}>
      {edits.map((edit) => (
        <li key={edit.id} className={`sftp-edit sftp-edit-${edit.state}`} data-edit={edit.id} data-state={edit.state}>
          <span className="sftp-edit-name" title={edit.remote}>
            {edit.name}
          </span>
          <StateText edit={edit} />
          <span className="sftp-edit-actions">
            {edit.state === 'conflict' && (
              <button type="button" className="sftp-panel-action" onClick={() => void overwriteEdit(edit.id)}>
                {tr('Перезаписати')}
              </button>
            )}
            {edit.state === 'failed' && (
              <button type="button" className="sftp-panel-action" onClick={() => retryEdit(edit.id)}>
                {tr('Ще раз')}
              </button>
            )}
            <button type="button" className="sftp-panel-action" onClick={() => revealEdit(edit.id)}>
              {tr('Відкрити')}
            </button>
            <button
              type="button"
              className="sftp-panel-action"
              title={tr('Закінчити: останні зміни вивантажаться, тимчасова копія на ПК видалиться')}
              onClick={() => void finishEdit(edit.id)}
            >
              {tr('Готово')}
            </button>
          </span>
        </li>
      ))}
    </ul>
  );
}
