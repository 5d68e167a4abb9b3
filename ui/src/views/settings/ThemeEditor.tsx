// The editor of a theme of the user's own: five main colours, the sixteen ANSI colours, a live
// preview with the derived interface colours, and contrast warnings that do not block saving.
import { useState } from 'react';
import { tr } from '../../i18n/tr';
import { settingsStore, useSettings } from '../../stores/settings';
import {
  allThemes,
  BASE_COLOR_KEYS,
  buildCustomTheme,
  contrastRatio,
  newCustomThemeId,
  normalizeHex,
  PALETTE_KEYS,
  themeDraftFrom,
  withCustomTheme,
  type ThemeColorKey,
  type ThemeDraft,
} from '../../terminal/themes';
import { Button, TextField } from '../dialogs/controls';
import { ThemePreview } from './ThemePreview';
import './appearance.css';

const MAX_NAME = 40;
const BASE_LABELS: Record<(typeof BASE_COLOR_KEYS)[number], string> = {
  background: 'Фон',
  foreground: 'Текст',
  cursor: 'Курсор',
  selectionBackground: 'Виділення',
};
const ANSI_NAMES = ['чорний', 'червоний', 'зелений', 'жовтий', 'синій', 'пурпуровий', 'блакитний', 'білий'];

/** A colour picker with its code: the code applies as soon as it reads as a colour. */
function ColorRow({ label, value, onChange }: { label: string; value: string; onChange: (hex: string) => void }) {
  const [text, setText] = useState<string | null>(null);
  const shown = text ?? value;
  const bad = text !== null && normalizeHex(text) === null;
  return (
    <div className="te-row">
      <span className="te-row-label">{label}</span>
      <input type="color" className="te-swatch" aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} />
      <TextField
        className={bad ? 'te-code te-code-bad' : 'te-code'}
        aria-label={tr('{0}, код кольору', label)}
        aria-invalid={bad || undefined}
        value={shown}
        onChange={(e) => {
          setText(e.target.value);
          const hex = normalizeHex(e.target.value);
          if (hex) onChange(hex);
        }}
        onBlur={() => setText(null)}
      />
    </div>
  );
}

function Swatch({ label, value, onChange }: { label: string; value: string; onChange: (hex: string) => void }) {
  return <input type="color" className="te-swatch" aria-label={label} title={label} value={value} onChange={(e) => onChange(e.target.value)} />;
}

export function ThemeEditor({ initial, onClose }: { initial: ThemeDraft; onClose: () => void }) {
  const [draft, setDraft] = useState(initial);
  const [from, setFrom] = useState('');
  const stored = useSettings((s) => s.customThemes);
  const themes = allThemes(stored);
  const preview = buildCustomTheme(draft.id ?? 'custom-preview', draft.name, draft.base, draft.colors, draft.accent);
  const setColor = (key: ThemeColorKey, hex: string) => setDraft((d) => ({ ...d, colors: { ...d.colors, [key]: hex } }));
  const { background, foreground, selectionBackground } = draft.colors;

  const takeFrom = (id: string) => {
    setFrom(id);
    const theme = themes.find((t) => t.id === id);
    if (theme) setDraft((d) => themeDraftFrom(theme, d.id, d.name));
  };

  const save = () => {
    const id = draft.id ?? newCustomThemeId();
    const theme = buildCustomTheme(id, draft.name, draft.base, draft.colors, draft.accent);
    const list = withCustomTheme(settingsStore.getState().customThemes, theme);
    if (!list) return;
    settingsStore.getState().set({ customThemes: list, themeId: id });
    onClose();
  };

  let warning: string | null = null;
  if (contrastRatio(foreground, background) < 4.5) warning = tr('Текст погано видно на такому фоні — зробіть їх контрастнішими.');
  else if (contrastRatio(foreground, selectionBackground) < 2) warning = tr('Виділений текст буде погано видно.');

  return (
    <div className="theme-editor">
      <div className="te-row">
        <TextField
          aria-label={tr('Назва теми')}
          placeholder={tr('Моя тема')}
          value={draft.name}
          onChange={(e) => {
            const name = Array.from(e.target.value).slice(0, MAX_NAME).join('');
            setDraft((d) => ({ ...d, name }));
          }}
        />
        <label className="te-row">
          <span>{tr('Взяти кольори з')}</span>
          <select className="z-field" value={from} onChange={(e) => takeFrom(e.target.value)}>
            <option value="">—</option>
            {themes.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name}
              </option>
            ))}
          </select>
        </label>
      </div>

      {BASE_COLOR_KEYS.map((key) => (
        <ColorRow key={`${key}-${from}`} label={tr(BASE_LABELS[key])} value={draft.colors[key]} onChange={(hex) => setColor(key, hex)} />
      ))}
      <ColorRow
        key={`accent-${from}`}
        label={tr('Акцент інтерфейсу')}
        value={draft.accent}
        onChange={(accent) => setDraft((d) => ({ ...d, accent }))}
      />
      <p className="settings-note">{tr('Кольори панелей і списків Zarn підбираються з фону й акценту самі.')}</p>

      <ThemePreview theme={preview} />
      <div className="te-sample" style={{ background: preview.ui.panel, color: preview.ui.fg }}>
        <span className="te-chip" style={{ background: preview.ui.raised }}>
          web-01
        </span>
        <span style={{ color: preview.ui.muted }}>10.0.0.5</span>
        <button type="button" className="te-connect" style={{ background: preview.ui.accent, color: preview.ui['on-accent'] }}>
          {tr('Підключитися')}
        </button>
      </div>
      {warning && (
        <p className="te-warning" role="alert">
          {warning}
        </p>
      )}

      <div className="settings-section-head">
        <h3>{tr('Кольори ANSI (якими програми на сервері фарбують вивід)')}</h3>
      </div>
      <div className="te-ansi">
        {ANSI_NAMES.map((name, i) => {
          const normal = PALETTE_KEYS[i];
          const bright = PALETTE_KEYS[i + 8];
          return (
            <div key={normal} className="te-ansi-row">
              <span className="te-ansi-name">{tr(name)}</span>
              <Swatch label={tr(name)} value={draft.colors[normal]} onChange={(hex) => setColor(normal, hex)} />
              <Swatch label={tr('яскравий {0}', tr(name))} value={draft.colors[bright]} onChange={(hex) => setColor(bright, hex)} />
            </div>
          );
        })}
      </div>
      <p className="settings-note">{tr('Ліворуч — звичайний відтінок, праворуч — яскравий.')}</p>

      <div className="te-actions">
        <Button onClick={onClose}>{tr('Скасувати')}</Button>
        <Button variant="primary" onClick={save}>
          {draft.id ? tr('Зберегти') : tr('Зберегти й увімкнути')}
        </Button>
      </div>
    </div>
  );
}
