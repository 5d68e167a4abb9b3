// The host import dialog: the local scan grouped by source, servers listed from a cloud account,
// hosts read from a chosen file, the CSV template, and the ticked rows saved with the user each
// block gives them.
import { useEffect, useMemo, useRef, useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import { openFileDialog, saveFileDialog } from '../../api/fileDialog';
import { listen } from '../../api/ipc';
import { tr } from '../../i18n/tr';
import { catalogueActions } from '../../stores/catalogue';
import { dialogActions, useDialogs } from '../../stores/dialogs';
import { Button, Spinner } from '../dialogs/controls';
import { DialogFrame } from '../dialogs/DialogFrame';
import { CloudIcon, FileIcon, FolderIcon, KeyIcon, LockIcon, NetworkIcon, TableIcon, WarningIcon } from '../dialogs/icons';
import { toast } from '../dialogs/toast';
import { useRowWindow } from '../lists/useRowWindow';
import { CloudImportPanel } from './CloudImportPanel';
import {
  addressLine,
  allTicked,
  applyItems,
  defaultImportUsers,
  effectiveUser,
  hasLocalRows,
  hasUserBox,
  isCloud,
  noteParts,
  sourceBlocks,
  sourceLabel,
  toggleBlock,
  toggleRow,
  userPlaceholder,
  withCloudReply,
  withFileReply,
  withScan,
  type ImportRow,
  type UserFields,
} from './importModel';
import '../multiexec/multiExec.css';
import '../settings/keys.css';
import '../settings/settings.css';
import './import.css';

export const FILE_DIALOG_TITLE = 'Файл з хостами для імпорту';
export const TEMPLATE_DIALOG_TITLE = 'Зберегти шаблон CSV';
/** How far a running import is, as the back end reports it every thousand rows. */
export const IMPORT_PROGRESS = 'zarn://import-progress';
/** Up to this many picked candidates go to the back end in one call; more go in parts of
 * IMPORT_PART, each built and sent in its own task (after the answer to the one before), so no
 * task holds the page for long: a part costs the back end's thread ~20 ms to read. */
export const IMPORT_ONE_CALL = 5000;
export const IMPORT_PART = 2000;

/** Saves the ticked rows as one apply: in one call, or staged in parts under one id. */
async function saveTicked(rows: readonly ImportRow[], fields: UserFields): Promise<number> {
  const ticked = rows.filter((r) => r.ticked);
  if (ticked.length <= IMPORT_ONE_CALL) return api.importApply(applyItems(ticked, fields));
  const id = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  let part = 0;
  for (let from = 0; from < ticked.length; from += IMPORT_PART, part++)
    await api.importStage(id, part, applyItems(ticked.slice(from, from + IMPORT_PART), fields));
  return api.importApplyStaged(id, part);
}

/** A candidate row's height (import.css keeps every row to it). */
export const ROW_HEIGHT = 42;

interface Progress {
  done: number;
  total: number;
}

function RowView({ row, user, onToggle }: { row: ImportRow; user: string; onToggle: () => void }) {
  const c = row.candidate;
  const cloud = isCloud(c.source);
  const device = c.source === 'tailscale' || cloud;
  const icon = cloud ? <CloudIcon /> : device ? <NetworkIcon /> : c.key_path ? <KeyIcon /> : <LockIcon />;
  const iconTone = device ? (c.online === true ? ' keys-ok' : ' iw-faint') : '';
  return (
    <label className={`mx-host iw-row${c.duplicate ? ' iw-row-dup' : ''}`}>
      <input type="checkbox" checked={row.ticked} onChange={onToggle} />
      <span className={`iw-icon${iconTone}`}>{icon}</span>
      <span className="iw-row-text">
        <span className="keys-row-head">
          <span className="iw-name">{c.name}</span>
          {c.duplicate && <span className="keys-badge">{tr('вже є')}</span>}
          {c.kind === 'telnet' && <span className="keys-badge">Telnet</span>}
          {c.group && (
            <span className="keys-alg" title={tr('Група в Zarn')}>
              <FolderIcon /> {c.group}
            </span>
          )}
          {device && c.os && <span className="keys-badge">{c.os}</span>}
          {c.tailscale_ssh && (
            <span className="keys-badge keys-badge-ok" title={tr('Вхід через обліковий запис Tailscale — без пароля й ключа')}>
              Tailscale SSH
            </span>
          )}
          {c.online === false && <span className="keys-alg">{cloud ? tr('вимкнено') : tr('не в мережі')}</span>}
        </span>
        <span className="keys-mono keys-faint" data-address>
          {addressLine(c, user)}
        </span>
      </span>
      {c.key_path && !c.key_exists && (
        <span className="keys-warn iw-missing" title={c.key_path}>
          <WarningIcon />
          {tr(' ключ не знайдено')}
        </span>
      )}
    </label>
  );
}

interface BlockProps {
  source: string;
  rows: readonly ImportRow[];
  positions: readonly number[];
  fields: UserFields;
  sshConfigPath: string | null;
  onField: (text: string) => void;
  onToggleAll: () => void;
  onToggle: (position: number) => void;
}

function SourceBlockView({ source, rows, positions, fields, sshConfigPath, onField, onToggleAll, onToggle }: BlockProps) {
  const label = sourceLabel(source);
  const boxName = source === 'tailscale' ? tr('Користувач для пристроїв Tailscale') : tr('Користувач для серверів {0}', label);
  return (
    <section className="iw-block" data-import-source={source}>
      <div className="iw-block-head">
        <span className="mx-section-head iw-block-title">
          {label.toUpperCase()} · {positions.length}
        </span>
        {source === 'ssh_config' && sshConfigPath && <span className="keys-mono keys-faint">{sshConfigPath}</span>}
        {hasUserBox(source) && (
          <label className="iw-user">
            {tr('Користувач')}
            <input
              className="z-field keys-mono"
              aria-label={boxName}
              placeholder={tr(userPlaceholder(source))}
              value={fields[source] ?? ''}
              onChange={(e) => onField(e.target.value)}
              spellCheck={false}
              autoComplete="off"
            />
          </label>
        )}
        <button type="button" className="about-link iw-all" onClick={onToggleAll}>
          {allTicked(rows, source) ? tr('Зняти всі') : tr('Вибрати всі')}
        </button>
      </div>
      <BlockRows rows={rows} positions={positions} fields={fields} onToggle={onToggle} />
    </section>
  );
}

// A block's own scroller holds only the rows in view: a cloud account or a file can bring
// tens of thousands.
function BlockRows({ rows, positions, fields, onToggle }: Pick<BlockProps, 'rows' | 'positions' | 'fields' | 'onToggle'>) {
  const scroller = useRef<HTMLDivElement>(null);
  const win = useRowWindow(scroller, positions.length, ROW_HEIGHT);
  return (
    <div className="mx-sections iw-rows" ref={scroller}>
      {win.before > 0 && <div style={{ height: win.before }} aria-hidden />}
      {positions.slice(win.start, win.end).map((p) => (
        <RowView key={p} row={rows[p]} user={effectiveUser(rows[p].candidate, fields)} onToggle={() => onToggle(p)} />
      ))}
      {win.after > 0 && <div style={{ height: win.after }} aria-hidden />}
    </div>
  );
}

export function ImportWizard({ onClose }: { onClose: () => void }) {
  const [rows, setRows] = useState<ImportRow[] | null>(null);
  const [scanned, setScanned] = useState(false);
  const [sshConfigPath, setSshConfigPath] = useState<string | null>(null);
  const [sshConfigNote, setSshConfigNote] = useState<string | null>(null);
  const [tailscaleNote, setTailscaleNote] = useState<string | null>(null);
  const [fields, setFields] = useState<UserFields>(defaultImportUsers);
  const [importing, setImporting] = useState(false);
  const [progress, setProgress] = useState<Progress | null>(null);

  useEffect(() => {
    let alive = true;
    api.importScan().then(
      (scan) => {
        if (!alive) return;
        setRows((before) => withScan(before, scan.candidates));
        setSshConfigPath(scan.ssh_config_path);
        setSshConfigNote(scan.ssh_config_note);
        setTailscaleNote(scan.tailscale_note);
        setScanned(true);
      },
      (e: unknown) => {
        if (!alive) return;
        toast(errorText(e), 'error');
        onClose();
      },
    );
    return () => {
      alive = false;
    };
  }, [onClose]);

  async function chooseFile() {
    const path = await openFileDialog({
      title: tr(FILE_DIALOG_TITLE),
      multiple: false,
      directory: false,
      filters: [
        { name: tr('Сесії, інвентарі й таблиці'), extensions: ['csv', 'mxtsessions', 'ini', 'yml', 'yaml', 'cfg', 'txt'] },
        { name: tr('Усі файли'), extensions: ['*'] },
      ],
    }).catch(() => null);
    if (path === null) return;
    try {
      const found = await api.importFile(path);
      setRows((current) => withFileReply(current, found));
      toast(tr('Знайдено хостів: {0}', found.length));
    } catch (e) {
      toast(errorText(e), 'error');
    }
  }

  async function saveTemplate() {
    const path = await saveFileDialog({ title: tr(TEMPLATE_DIALOG_TITLE), defaultPath: 'zarn-hosts.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] }).catch(() => null);
    if (path === null) return;
    try {
      await api.importCsvTemplate(path);
      toast(tr('Шаблон збережено: {0}', path));
    } catch (e) {
      toast(errorText(e), 'error');
    }
  }

  async function runImport() {
    if (!rows) return;
    setImporting(true);
    setProgress(null);
    const stop = listen(IMPORT_PROGRESS, (p) => setProgress(p as Progress));
    let imported: number;
    try {
      imported = await saveTicked(rows, fields);
    } catch (e) {
      toast(errorText(e), 'error');
      setImporting(false);
      setProgress(null);
      return;
    } finally {
      stop();
    }
    // The hosts are saved: the wizard is done even when the list cannot be read again.
    toast(tr('Імпортовано хостів: {0}', imported));
    onClose();
    catalogueActions.load().catch((e: unknown) => toast(errorText(e), 'error'));
  }

  const list = useMemo(() => rows ?? [], [rows]);
  const ticked = useMemo(() => list.filter((r) => r.ticked).length, [list]);
  const blocks = useMemo(() => sourceBlocks(list), [list]);
  const notes = useMemo(() => noteParts(list).map((p) => tr(p)), [list]);

  return (
    <DialogFrame
      title={tr('Імпорт хостів')}
      width={620}
      onClose={onClose}
      footer={
        <>
          {importing && progress && (
            <span className="iw-progress" data-import-progress>
              {tr('Імпортовано {0} з {1}', progress.done, progress.total)}
            </span>
          )}
          <Button variant="secondary" onClick={onClose}>
            {tr('Скасувати')}
          </Button>
          <Button variant="primary" disabled={ticked === 0 || importing} onClick={() => void runImport()}>
            {importing && <Spinner />}
            {tr(' Імпортувати ')}
            {ticked > 0 ? ticked : ''}
          </Button>
        </>
      }
    >
      <div className="iw-body">
        <CloudImportPanel onListed={(provider, found) => setRows((current) => withCloudReply(current, provider, found))} />
        <div className="keys-box iw-source" data-testid="file-import">
          <FileIcon />
          <span className="iw-source-text">{tr('З файлу: таблиця CSV, MobaXterm (.mxtsessions), WinSCP.ini, сесія SecureCRT, інвентар Ansible (INI або YAML)')}</span>
          <Button size="sm" onClick={() => void chooseFile()}>
            {tr('Вибрати файл…')}
          </Button>
        </div>
        <div className="keys-box iw-source" data-testid="csv-import">
          <TableIcon />
          <span className="iw-source-text">
            <strong>{tr('З таблиці CSV')}</strong>
            <span className="mx-note">
              {tr(
                'Збережіть шаблон, заповніть його в Excel чи Google Таблицях (назва, адреса, порт, користувач, група, теги) і виберіть файл вище. Паролі з таблиці не переносяться — Zarn спитає їх при першому підключенні.',
              )}
            </span>
          </span>
          <Button size="sm" onClick={() => void saveTemplate()}>
            {tr('Шаблон CSV…')}
          </Button>
        </div>
        {!scanned && (
          <div className="mx-empty">
            <Spinner />
            {tr(' Шукаю збережені хости…')}
          </div>
        )}
        {scanned && !hasLocalRows(list) && (
          <div className="mx-empty" data-nothing-local>
            {tr('На цьому ПК не знайдено сесій PuTTY, MobaXterm, SecureCRT, WinSCP і файлу ')}
            <span className="keys-mono">~/.ssh/config</span>.
            <br />
            {tr('Інші хости можна додати з таблиці CSV — шаблон вище.')}
          </div>
        )}
        {blocks.map((b) => (
          <SourceBlockView
            key={b.source}
            source={b.source}
            rows={list}
            positions={b.positions}
            fields={fields}
            sshConfigPath={sshConfigPath}
            onField={(text) => setFields((f) => ({ ...f, [b.source]: text }))}
            onToggleAll={() => setRows((current) => current && toggleBlock(current, b.source))}
            onToggle={(p) => setRows((current) => current && toggleRow(current, p))}
          />
        ))}
        {list.length > 0 && <p className="mx-note">{notes.join(' ')}</p>}
        {sshConfigNote && (
          <div className="keys-box iw-source" data-ssh-config-note>
            <span className="iw-source-text">{tr(sshConfigNote)}</span>
          </div>
        )}
        {tailscaleNote && (
          <div className="keys-box iw-source" data-tailscale-note>
            <NetworkIcon />
            <span className="iw-source-text">{tr(tailscaleNote)}</span>
          </div>
        )}
      </div>
    </DialogFrame>
  );
}

export function ImportWizardHost() {
  const open = useDialogs((s) => s.importOpen);
  if (!open) return null;
  return <ImportWizard onClose={closeImport} />;
}

const closeImport = () => dialogActions.setImport(false);
