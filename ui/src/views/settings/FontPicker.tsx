// "Шрифт терміналу" in Settings > appearance: a card per font with a sample drawn in it, then
// the font size and the line height of the terminals.
import { tr } from '../../i18n/tr';
import { settingsStore, useSettings } from '../../stores/settings';
import {
  allFonts,
  clampLineHeight,
  ensureFontLoaded,
  FONT_SIZE_MAX,
  FONT_SIZE_MIN,
  fontById,
  fontFamilyStack,
  LINE_HEIGHT_MAX,
  LINE_HEIGHT_MIN,
  LINE_HEIGHT_STEP,
  stepFontSize,
  type FontEntry,
} from '../../terminal/fonts';
import { Button } from '../dialogs/controls';
import './appearance.css';

const SAMPLE = 'user@prod:~$ ls   0O 1lI {} ->';

/** Loads the face first, so the terminals measure their cells with it. */
export async function chooseFont(font: FontEntry): Promise<void> {
  await ensureFontLoaded(font.id);
  settingsStore.getState().set({ fontId: font.id });
}

function FontCard({ font, chosen }: { font: FontEntry; chosen: boolean }) {
  let tag = '';
  if (font.user) tag = tr('свій');
  else if (!font.bundled) tag = tr('системний');
  return (
    <button
      type="button"
      aria-pressed={chosen}
      className={chosen ? 'font-card font-card-chosen' : 'font-card'}
      data-font={font.id}
      onClick={() => void chooseFont(font)}
    >
      <span className="font-card-head">
        <span className="font-card-name">{font.name}</span>
        {chosen ? <span className="theme-card-check">✓</span> : <span className="theme-card-tag">{tag}</span>}
      </span>
      <span className="font-sample" style={{ fontFamily: fontFamilyStack(font.id) }}>
        {SAMPLE}
      </span>
    </button>
  );
}

export function FontPicker() {
  const fontId = useSettings((s) => s.fontId);
  const fontSize = useSettings((s) => s.fontSize);
  const lineHeight = useSettings((s) => s.lineHeight);
  const chosen = fontById(fontId).id;
  const set = settingsStore.getState().set;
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
