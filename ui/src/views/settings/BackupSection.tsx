// Settings > security, backup: a passphrase-encrypted file of everything personal, and restoring
// one. Export asks for the application lock's secret first when a lock is set.
import { useEffect, useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import { openFileDialog, saveFileDialog } from '../../api/fileDialog';
import type { BackupExportReply, BackupSummary, PasswordStrength } from '../../api/records';
import { tr, UI_LOCALE } from '../../i18n/tr';
import { catalogueActions } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { useLock } from '../../stores/lock';
import { applyRemoteSettings, syncedSettingsSnapshot } from '../../stores/settings';
import { scheduleSync } from '../../sync/syncStore';
import { Button, Spinner } from '../dialogs/controls';
import { BACKUP_FILTERS, backupFileName, backupSummaryText, backupTrustText, strengthFill, strengthLabel } from './backup';
import '../lock/lock.css';
import './backup.css';

export const STRENGTH_DELAY_MS = 200;

const ArchiveIcon = () => (
  <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
    <path d="M2 3.5h12v3H2zM3 6.5v6.5h10V6.5M6.5 9h3" />
  </svg>
);
const RestoreIcon = () => (
  <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
    <path d="M2 3.5h12v3H2zM3 6.5v6.5h10V6.5M8 12.5V8.5M6.3 10.2L8 8.5l1.7 1.7" />
  </svg>
);
const SaveIcon = () => (
  <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4" aria-hidden="true">
    <path d="M2.5 2.5h9l2 2v9h-11zM5 2.5v3.5h5V2.5M5 13.5v-4h6v4" />
  </svg>
);

/** The export with its lock question: answers true once the file is written. */
async function exportBackup(path: string, phrase: string, setError: (e: string | null) => void): Promise<boolean> {
  let confirm: string | null = null;
  let promptError: string | undefined;
  for (;;) {
    const reply: BackupExportReply = await api.backupExport(path, phrase, syncedSettingsSnapshot(), confirm);
    if (reply.done && reply.summary) {
      dialogActions.toast(tr('Копію збережено: {0}', backupSummaryText(reply.summary)));
      if (reply.warnings.length) dialogActions.toast(tr('Не ввійшло в копію: {0}', reply.warnings.join('; ')), 'error');
      return true;
    }
    if (confirm !== null) {
      if (reply.wait_seconds > 0) {
        setError(tr('Забагато спроб — зачекайте {0} с', reply.wait_seconds));
        return false;
      }
      const wrong = reply.need === 'password' ? tr('Неправильний пароль Zarn') : tr('Неправильний PIN');
      promptError = tr('{0}. Залишилось спроб: {1}', wrong, reply.attempts_left);
    }
    const answer: string | null = await dialogActions.ask('input', {
      title: tr('Резервна копія з паролями'),
      label: reply.need === 'password' ? tr('Пароль Zarn') : tr('PIN Zarn'),
      initial: '',
      confirmLabel: tr('Зберегти копію'),
      secret: true,
      note: tr('У копії — усі ваші паролі, тому Zarn спершу питає PIN — як для «Показати пароль».'),
      error: promptError,
    });
    if (answer === null) return false;
    confirm = answer;
  }
}

function BackupCreatePanel({ onClose }: { onClose: () => void }) {
  const [phrase, setPhrase] = useState('');
  const [repeat, setRepeat] = useState('');
  const [strength, setStrength] = useState<PasswordStrength | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    if (phrase === '') {
      setStrength(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      api.passwordStrength(phrase).then(
        (s) => live && setStrength(s),
        () => undefined,
      );
    }, STRENGTH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [phrase]);

  const save = async () => {
    setError(null);
    const path = await saveFileDialog({ title: tr('Зберегти резервну копію'), defaultPath: backupFileName(), filters: BACKUP_FILTERS.map((f) => ({ ...f, name: tr(f.name) })) });
    if (path === null) return;
    setBusy(true);
    try {
      if (await exportBackup(path, phrase, setError)) onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const fill = strengthFill(phrase, strength);
  const strong = (strength?.score ?? 0) >= 3;
  const acceptable = phrase !== '' && !!strength?.acceptable;
  const mismatch = repeat !== '' && repeat !== phrase;
  const field = { type: 'password', autoComplete: 'new-password', className: 'bk-input' };
  return (
    <div className="bk-panel" data-backup-create>
      <div className="bk-fields">
        <input {...field} placeholder={tr('Фраза для копії')} aria-label={tr('Фраза для копії')} value={phrase} onChange={(e) => setPhrase(e.target.value)} />
        <input {...field} placeholder={tr('Повторіть фразу')} aria-label={tr('Повторіть фразу')} value={repeat} onChange={(e) => setRepeat(e.target.value)} />
      </div>
      <div className="bk-meter">
        <div className="bk-bar">
          <div className={`bk-fill ${strong ? 'bk-good' : 'bk-weak'}`} style={{ width: `${fill}%` }} data-fill={fill} />
        </div>
        <span className={`bk-label${acceptable ? ' bk-ok' : ''}`}>{strengthLabel(phrase, strength)}</span>
        {mismatch && <span className="bk-mismatch">{tr('Не збігається')}</span>}
      </div>
      <p className="bk-warning">{tr('Запишіть фразу й зберігайте окремо від файлу. Zarn її не зберігає й не відновить: без фрази копію не відкрити нікому.')}</p>
      {error && <div className="bk-error">{error}</div>}
      <div className="bk-actions">
        <Button size="sm" disabled={busy} onClick={onClose}>
          {tr('Скасувати')}
        </Button>
        <Button size="sm" variant="primary" disabled={!acceptable || phrase !== repeat || busy} onClick={() => void save()}>
          {busy ? <Spinner className="lock-spinner" /> : <SaveIcon />} {tr('Зберегти копію…')}
        </Button>
      </div>
    </div>
  );
}

/** The date of a backup in the interface's locale, or a dash when the file gives none. */
export function backupDateText(createdAt: number): string {
  if (!createdAt) return '—';
  return new Date(createdAt * 1000).toLocaleString(UI_LOCALE, { dateStyle: 'medium', timeStyle: 'short' });
}

/** Open, phrase, inspect, confirm, restore: each step may end the flow. */
async function restoreBackup(setRestoring: (v: boolean) => void): Promise<void> {
  const path = await openFileDialog({ title: tr('Резервна копія Zarn'), multiple: false, directory: false, filters: BACKUP_FILTERS.map((f) => ({ ...f, name: tr(f.name) })) });
  if (path === null) return;
  let error: string | undefined;
  let phrase: string;
  let summary: BackupSummary;
  for (;;) {
    const answer: string | null = await dialogActions.ask('input', {
      title: tr('Відновити з копії'),
      label: tr('Фраза копії'),
      initial: '',
      confirmLabel: tr('Далі'),
      secret: true,
      note: tr('Та, яку ви вказали, створюючи копію.'),
      error,
    });
    if (answer === null) return;
    phrase = answer;
    setRestoring(true);
    try {
      summary = await api.backupInspect(path, phrase);
      break;
    } catch (e) {
      error = errorText(e);
    } finally {
      setRestoring(false);
    }
  }
  const go = await dialogActions.ask('confirm', {
    title: tr('Відновити з копії від {0}?', backupDateText(summary.created_at)),
    message: tr(
      "У копії: {0}. Zarn додасть записи з копії, а ті, що вже є (той самий хост, група тощо), замінить версією з копії. Нічого не видаляється. Якщо ввімкнено синхронізацію — відновлене з'явиться й на інших ваших пристроях.",
      backupSummaryText(summary),
    ),
    // Named one by one: someone else's file could hold a command or a CA for every host.
    code: backupTrustText(summary.trust),
    note: summary.unknown ? tr('Записів, яких ця версія Zarn не знає: {0} — їх буде пропущено (оновіть Zarn).', summary.unknown) : undefined,
    confirmLabel: tr('Відновити'),
  });
  if (!go) return;
  setRestoring(true);
  try {
    const report = await api.backupRestore(path, phrase);
    if (report.settings !== null && report.settings !== undefined) applyRemoteSettings(report.settings);
    // Reading the lists again also tells the sync that local data changed.
    await catalogueActions.load();
    scheduleSync();
    let text = tr('Відновлено: {0}', backupSummaryText({ counts: report.counts, secrets: 0, keys: 0 }));
    if (report.skipped) text += ` · ${tr('пропущено: {0}', report.skipped)}`;
    dialogActions.toast(text);
    if (report.errors.length) dialogActions.toast(report.errors.slice(0, 3).join('; '), 'error');
  } catch (e) {
    dialogActions.toast(errorText(e), 'error');
  } finally {
    setRestoring(false);
  }
}

export function BackupSection() {
  const [creating, setCreating] = useState(false);
  const [restoring, setRestoring] = useState(false);
  // A lock closes the panel, and with it goes every copy of the typed phrases.
  const locked = useLock((s) => s.locked);
  useEffect(() => {
    if (locked) setCreating(false);
  }, [locked]);
  return (
    <section className="settings-section backup-section" data-backup-section>
      <div className="settings-section-head">{tr('Резервна копія')}</div>
      <p className="bk-about">
        {tr(
          'Усі ваші хости, групи, сніпети, тунелі, нотатки й налаштування — разом із паролями й ключами — в один файл, зашифрований вашою фразою. Копія не залежить від сервера Zarn: відновити можна на будь-якому ПК, а відкрити — навіть без Zarn (стандартна утиліта age). Дані команд у копію не входять — їх зберігає команда.',
        )}
      </p>
      {creating && !locked ? (
        <BackupCreatePanel onClose={() => setCreating(false)} />
      ) : (
        <div className="bk-actions">
          <Button size="sm" disabled={restoring} onClick={() => setCreating(true)}>
            <ArchiveIcon /> {tr('Створити копію…')}
          </Button>
          <Button size="sm" disabled={restoring} onClick={() => void restoreBackup(setRestoring).catch((e) => dialogActions.toast(errorText(e), 'error'))}>
            {restoring ? <Spinner className="lock-spinner" /> : <RestoreIcon />} {tr('Відновити з копії…')}
          </Button>
        </div>
      )}
    </section>
  );
}
