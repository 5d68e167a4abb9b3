// Settings > terminal, session logs: whether sessions are recorded, how many days logs are kept,
// how many there are, and whether finished logs go to the cloud. The log viewer shows it too.
import { useEffect, useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { LogsCloudStatus, LogsStatus } from '../../api/records';
import { tr } from '../../i18n/tr';
import { formatTotalSize } from '../../logs/format';
import { dayChoices, DEFAULT_DAYS, validDays } from '../../logs/settings';
import { catalogueActions, localChanged, useCatalogue } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { LabelledField } from '../dialogs/controls';
import { Switch } from './Switch';
import './appearance.css';

const toastError = (e: unknown) => dialogActions.toast(errorText(e), 'error');

/** The stored upload error: the texts of one run joined with "; ", each translated on its own. */
export function cloudErrorPieces(error: string): string[] {
  return error
    .split('; ')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
    .map((piece) => tr(piece));
}

function CloudLogSettings() {
  const [status, setStatus] = useState<LogsCloudStatus | null>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    let live = true;
    // Without an answer (an older back end) there is no cloud to offer.
    api.logsCloudStatus().then(
      (s) => live && setStatus(s),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  if (!status) return null;

  const change = async (on: boolean) => {
    setSaving(true);
    try {
      await api.logsCloudSet(on);
      // The upload runs with sync: ask for one soon.
      if (on) localChanged();
    } catch (e) {
      toastError(e);
    }
    await api.logsCloudStatus().then(setStatus, toastError);
    setSaving(false);
  };

  const errors = status.enabled ? cloudErrorPieces(status.error) : [];
  return (
    <div className="lv-cloud" data-log-cloud>
      <fieldset className="lv-settings-fields" disabled={saving || (!status.available && !status.enabled)}>
        <Switch
          label={tr('Зберігати журнали в хмарі')}
          note={
            status.available
              ? tr('Зашифровані на цьому ПК — їх видно з інших ваших пристроїв')
              : tr('Потрібен вхід через Google і ввімкнена синхронізація (Налаштування → Акаунт і синхронізація).')
          }
          checked={status.enabled}
          onChange={(on) => void change(on)}
        />
      </fieldset>
      {status.available && (
        <p className="settings-note">
          {tr(
            'Журнали нових сесій вивантажуються після їх завершення, зашифровані на цьому ПК: особисті — ключем сейфа, хостів команди — ключем команди. Журнали команди бачать автор, власник і адміни. Видалення журналу просить підтвердження й прибирає і копію на цьому ПК, і копію в хмарі.',
          )}
        </p>
      )}
      {status.enabled && status.pending > 0 && (
        <p className="settings-note" data-log-pending>
          {tr('Чекають вивантаження: {0}', status.pending)}
        </p>
      )}
      {errors.map((text, i) => (
        <p key={i} className="te-warning" data-log-cloud-error>
          {text}
        </p>
      ))}
    </div>
  );
}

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
            'Вивід терміналу (те, що показав сервер чи пристрій) зберігається текстом із часом рядків — щоб потім знайти, що й коли було. Натискання клавіш не записуються, тож невидимо введені паролі туди не потрапляють; збережені паролі, токени й ключі у виводі замінюються на ‹секрет›. На цьому ПК; у хмару — лише якщо ввімкнено нижче. Діє для нових підключень.',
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
      {status.enabled && <CloudLogSettings />}
    </section>
  );
}
