// Settings > server files: which editor a remote file opens in. The back end lists the editors
// this computer has; the choice is kept as the editor's id.
import { useEffect, useState } from 'react';
import { api } from '../../api/api';
import { tr } from '../../i18n/tr';
import { settingsStore, useSettings } from '../../stores/settings';
import { LabelledField } from '../dialogs/controls';
import './appearance.css';

interface EditorChoice {
  id: string;
  name: string;
}

function editorChoices(list: unknown): EditorChoice[] {
  if (!Array.isArray(list)) return [];
  return list.filter((e): e is EditorChoice => typeof e?.id === 'string' && typeof e?.name === 'string');
}

export function ServerFilesSection() {
  const editor = useSettings((s) => s.editor);
  const [editors, setEditors] = useState<EditorChoice[]>([]);

  useEffect(() => {
    let live = true;
    void api
      .editorsList()
      .catch(() => [])
      .then((list) => live && setEditors(editorChoices(list)));
    return () => {
      live = false;
    };
  }, []);

  // An editor chosen on a computer that lacks it falls back to the system's program.
  const value = editors.some((e) => e.id === editor) ? editor : 'system';
  return (
    <section className="settings-section">
      <div className="settings-section-head">
        <h3>{tr('Файли сервера')}</h3>
      </div>
      <LabelledField
        label={tr('Редагувати в')}
        hint={tr('У SFTP — «Редагувати у своєму редакторі» біля файлу або F4. Кожне збереження Zarn вивантажить на сервер')}
      >
        <select
          className="z-field"
          aria-label={tr('Редактор для файлів сервера')}
          value={value}
          onChange={(e) => settingsStore.getState().set({ editor: e.target.value })}
        >
          {editors.map((e) => (
            <option key={e.id} value={e.id}>
              {tr(e.name)}
            </option>
          ))}
        </select>
      </LabelledField>
    </section>
  );
}
