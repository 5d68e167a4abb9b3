// "Шрифт терміналу" in Settings > appearance: a card per font with a sample drawn in it, the
// user's own fonts with their import and delete, then the font size and the line height.
import { useState, type KeyboardEvent } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import { openFileDialog } from '../../api/fileDialog';
import { tr } from '../../i18n/tr';
import { dialogActions } from '../../stores/dialogs';
import { settingsStore, useSettings } from '../../stores/settings';
import {
  allFonts,
  clampLineHeight,
  DEFAULT_FONT_ID,
  ensureFontLoaded,
  FONT_SIZE_MAX,
  FONT_SIZE_MIN,
  fontById,
  fontFamilyStack,
  LINE_HEIGHT_MAX,
  LINE_HEIGHT_MIN,
  LINE_HEIGHT_STEP,
  stepFontSize,
  USER_FONT_PREFIX,
  type FontEntry,
} from '../../terminal/fonts';
import { backEndFontId, refreshUserFonts, useUserFonts } from '../../terminal/userFonts';
import { Button } from '../dialogs/controls';
import './appearance.css';

const SAMPLE = 'user@prod:~$ ls   0O 1lI {} ->';
const FONT_EXTENSIONS = ['ttf', 'otf', 'woff', 'woff2'];

/** Loads the face first, so the terminals measure their cells with it. */
export async function chooseFont(font: FontEntry): Promise<void> {
  await ensureFontLoaded(font.id);
  settingsStore.getState().set({ fontId: font.id });
}

async function deleteFont(font: FontEntry): Promise<void> {
  const ok = await dialogActions.ask('confirm', {
    title: tr('Видалити шрифт «{0}»?', font.name),
    message: tr("Файл шрифту буде видалено з Zarn на цьому комп'ютері (ваш оригінальний файл лишається)."),
    confirmLabel: tr('Видалити'),
    danger: true,
  });
  if (!ok) return;
  try {
    await api.fontDelete(backEndFontId(font.id));
    if (settingsStore.getState().fontId === font.id) settingsStore.getState().set({ fontId: DEFAULT_FONT_ID });
    await refreshUserFonts();
  } catch (e) {
    dialogActions.toast(errorText(e), 'error');
  }
}

/** Asks for a font file, takes it in and makes it the terminals' font. */
async function importFont(): Promise<void> {
  const path = await openFileDialog({
    title: tr('Оберіть файл шрифту'),
    multiple: false,
    directory: false,
    filters: [{ name: tr('Шрифти'), extensions: FONT_EXTENSIONS }],
  });
  if (!path) return;
  const font = await api.fontImport(path);
  await refreshUserFonts();
  const id = USER_FONT_PREFIX + font.id;
  await ensureFontLoaded(id);
  settingsStore.getState().set({ fontId: id });
}

function FontCard({ font, chosen }: { font: FontEntry; chosen: boolean }) {
  let tag = '';
  if (font.user) tag = tr('свій');
  else if (!font.bundled) tag = tr('системний');
  const choose = () => void chooseFont(font);
  const onKey = (e: KeyboardEvent) => {
    if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      choose();
    }
  };
  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={chosen}
      className={chosen ? 'font-card font-card-chosen' : 'font-card'}
      data-font={font.id}
      onClick={choose}
      onKeyDown={onKey}
    >
      <span className="font-card-head">
        <span className="font-card-name">{font.name}</span>
        {font.user && (
          <span className="theme-card-actions">
            <Button
              size="sm"
              variant="ghost"
              title={tr('Видалити')}
              aria-label={tr('Видалити шрифт «{0}»', font.name)}
              onClick={(e) => {
                e.stopPropagation();
                void deleteFont(font);
              }}
            >
              ✕
            </Button>
          </span>
        )}
        {chosen ? <span className="theme-card-check">✓</span> : <span className="theme-card-tag">{tag}</span>}
      </span>
      <span className="font-sample" style={{ fontFamily: fontFamilyStack(font.id) }}>
        {SAMPLE}
      </span>
    </div>
  );
}

export function FontPicker() {
  const fontId = useSettings((s) => s.fontId);
  const fontSize = useSettings((s) => s.fontSize);
  const lineHeight = useSettings((s) => s.lineHeight);
  // The registry reads the list itself; this keeps the cards in step with it.
  useUserFonts((s) => s.list);
  const [importing, setImporting] = useState(false);
  const chosen = fontById(fontId).id;
  const set = settingsStore.getState().set;
  const onImport = async () => {
    setImporting(true);
    try {
      await importFont();
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    } finally {
      setImporting(false);
    }
  };
  return (
    <section className="settings-section">
      <div className="settings-section-head">
        <h3>{tr('Шрифт терміналу')}</h3>
      </div>
      <div className="font-grid">
        {allFonts().map((font) => (
          <FontCard key={font.id} font={font} chosen={font.id === chosen} />
        ))}
      </div>
      <div className="font-import">
        <Button size="sm" disabled={importing} onClick={() => void onImport()}>
          {tr('Додати шрифт з файлу…')}
        </Button>
        <span className="font-row-hint">
          {tr("TTF, OTF, WOFF або WOFF2 — краще моноширинний. Лише на цьому комп'ютері: на інших буде стандартний.")}
        </span>
      </div>
      <div className="font-row">
        <span className="font-row-label">
          {tr('Розмір шрифту')}
          <span className="font-row-hint">Ctrl+Shift+= / Ctrl+Shift+−</span>
        </span>
        <Button size="sm" disabled={fontSize <= FONT_SIZE_MIN} onClick={() => set({ fontSize: stepFontSize(fontSize, -1) })}>
          {tr('Менше')}
        </Button>
        <span className="font-row-value">{fontSize}</span>
        <Button size="sm" disabled={fontSize >= FONT_SIZE_MAX} onClick={() => set({ fontSize: stepFontSize(fontSize, 1) })}>
          {tr('Більше')}
        </Button>
      </div>
      <label className="font-row">
        <span className="font-row-label">
          {tr('Міжрядковий інтервал')}
          <span className="font-row-hint">{tr('1.0 — найщільніше')}</span>
        </span>
        <input
          type="range"
          min={LINE_HEIGHT_MIN}
          max={LINE_HEIGHT_MAX}
          step={LINE_HEIGHT_STEP}
          value={lineHeight}
          onChange={(e) => set({ lineHeight: clampLineHeight(Number(e.target.value)) })}
        />
        <span className="font-row-value">{lineHeight.toFixed(2)}</span>
      </label>
    </section>
  );
}
