// Settings > terminal, session logs: whether sessions are recorded, how many days logs are kept,
// and how many there are. Until the settings window exists the log viewer shows it.
import { useEffect, useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { LogsStatus } from '../../api/records';
import { tr } from '../../i18n/tr';
import { formatTotalSize } from '../../logs/format';
import { dayChoices, DEFAULT_DAYS, validDays } from '../../logs/settings';
import { catalogueActions, useCatalogue } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { LabelledField } from '../dialogs/controls';
import { Switch } from './Switch';
import './appearance.css';

const toastError = (e: unknown) => dialogActions.toast(errorText(e), 'error');

export function LogSettingsSection() {
  // Turned on elsewhere (the viewer's banner), the status is read again.
  const enabledInStore = useCatalogue((s) => s.logsEnabled);
  const [status, setStatus] = useState<LogsStatus | null>(null);
  const [saving, setSaving] = useState(false);

  const read = () => api.logsStatus().then(setStatus, toastError);
  useEffect(() => {
    let live = true;
    api.logsStatus().then((s) => live && setStatus(s), toastError);
    return () => {
      live = false;
    };
  }, [enabledInStore]);

  if (!status) return null;
  const days = validDays(status.days) ?? DEFAULT_DAYS;

  const change = async (enabled: boolean, nextDays: number) => {
    const valid = validDays(nextDays);
    if (valid === null) return;
    setSaving(true);
    try {
      await api.logsSet(enabled, valid);
      await catalogueActions.refreshLogs();
    } catch (e) {
      toastError(e);
    } finally {
      await read();
      setSaving(false);
    }
  };

  return (
    <section className="settings-section" data-log-settings>
      <div className="settings-section-head">
        <h3>{tr('Журнали сесій')}</h3>
      </div>
      <fieldset className="lv-settings-fields" disabled={saving}>
        <Switch
          label={tr('Записувати журнали сесій')}
          note={tr('Лише вивід, без натискань клавіш; паролі й токени — ‹секрет›. Для нових підключень')}
          checked={status.enabled}
          onChange={(on) => void change(on, days)}
        />
        <p className="settings-note">
          {tr(
            'Вивід терміналу (те, що показав сервер чи пристрій) зберігається текстом із часом рядків — щоб потім знайти, що й коли було. Натискання клавіш не записуються, тож невидимо введені паролі туди не потрапляють; збережені паролі, токени й ключі у виводі замінюються на ‹секрет›. На цьому ПК. Діє для нових підключень.',
          )}
        </p>
        <LabelledField label={tr('Зберігати')}>
          <select
            className="z-field"
            aria-label={tr('Скільки зберігати журнали')}
            value={days}
            onChange={(e) => void change(status.enabled, Number(e.target.value))}
          >
            {dayChoices(days).map((d) => (
              <option key={d} value={d}>
                {tr('{0} днів', d)}
              </option>
            ))}
          </select>
        </LabelledField>
        <p className="settings-note" data-log-totals>
          {tr('Журналів: {0} · {1}', status.count, formatTotalSize(status.bytes))}
        </p>
      </fieldset>
    </section>
  );
}
