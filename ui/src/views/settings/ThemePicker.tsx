// The "Тема" section of Settings > appearance: a card per theme, choosing one, and creating,
// editing and deleting the user's own themes.
import { useState, type KeyboardEvent } from 'react';
import { tr } from '../../i18n/tr';
import { dialogActions } from '../../stores/dialogs';
import { settingsStore, useSettings } from '../../stores/settings';
import { signInStore, useSignIn } from '../../stores/signin';
import {
  allThemes,
  canCreateCustomTheme,
  CUSTOM_THEME_PREFIX,
  DEFAULT_THEME_ID,
  newThemeDraft,
  themeById,
  themeDraftFrom,
  withoutCustomTheme,
  type Theme,
  type ThemeDraft,
} from '../../terminal/themes';
import { Button } from '../dialogs/controls';
import { ThemeEditor } from './ThemeEditor';
import { ThemePreview } from './ThemePreview';
import './appearance.css';

interface CardProps {
  theme: Theme;
  chosen: boolean;
  onEdit: () => void;
  onDelete: () => void;
}

function ThemeCard({ theme, chosen, onEdit, onDelete }: CardProps) {
  const custom = theme.id.startsWith(CUSTOM_THEME_PREFIX);
  const choose = () => settingsStore.getState().set({ themeId: theme.id });
  const onKey = (e: KeyboardEvent) => {
    if (e.target === e.currentTarget && (e.key === 'Enter' || e.key === ' ')) {
      e.preventDefault();
      choose();
    }
  };
  let tag: string;
  if (custom) tag = tr('своя');
  else tag = theme.dark ? tr('темна') : tr('світла');
  return (
    <div
      role="button"
      tabIndex={0}
      aria-pressed={chosen}
      className={chosen ? 'theme-card theme-card-chosen' : 'theme-card'}
      data-theme={theme.id}
      onClick={choose}
      onKeyDown={onKey}
    >
      <ThemePreview theme={theme} />
      <div className="theme-card-head">
        <span className="theme-card-name">{theme.name}</span>
        {custom && (
          <span className="theme-card-actions">
            <Button
              size="sm"
              variant="ghost"
              aria-label={tr('Змінити тему «{0}»', theme.name)}
              onClick={(e) => {
                e.stopPropagation();
                onEdit();
              }}
            >
              {tr('Змінити')}
            </Button>
            <Button
              size="sm"
              variant="ghost"
              aria-label={tr('Видалити тему «{0}»', theme.name)}
              onClick={(e) => {
                e.stopPropagation();
                onDelete();
              }}
            >
              {tr('Видалити')}
            </Button>
          </span>
        )}
        {chosen ? <span className="theme-card-check">✓</span> : <span className="theme-card-tag">{tag}</span>}
      </div>
    </div>
  );
}

export function ThemePicker() {
  const themeId = useSettings((s) => s.themeId);
  const stored = useSettings((s) => s.customThemes);
  const synced = useSignIn((s) => s.account !== null);
  const [draft, setDraft] = useState<ThemeDraft | null>(null);
  const [editorKey, setEditorKey] = useState(0);
  const current = themeById(themeId, stored);
  const open = (d: ThemeDraft) => {
    setDraft(d);
    setEditorKey((k) => k + 1);
  };

  const remove = async (theme: Theme) => {
    const ok = await dialogActions.ask('confirm', {
      title: tr('Видалити тему «{0}»?', theme.name),
      // Only a signed-in account syncs the settings to other computers.
      message:
        signInStore.getState().account !== null
          ? tr("Тема зникне на всіх ваших комп'ютерах (синхронізується разом із налаштуваннями). Хости з цією темою покажуть тему з налаштувань.")
          : tr('Хости з цією темою покажуть тему з налаштувань.'),
      confirmLabel: tr('Видалити'),
      danger: true,
    });
    if (!ok) return;
    setDraft((d) => (d?.id === theme.id ? null : d));
    const s = settingsStore.getState();
    s.set({
      customThemes: withoutCustomTheme(s.customThemes, theme.id),
      ...(s.themeId === theme.id ? { themeId: DEFAULT_THEME_ID } : {}),
    });
  };

  return (
    <section className="settings-section">
      <div className="settings-section-head">
        <h3>{tr('Тема')}</h3>
        {!draft && canCreateCustomTheme(stored) && (
          <Button size="sm" onClick={() => open(newThemeDraft(current))}>
            {tr('Створити тему')}
          </Button>
        )}
      </div>
      {draft && <ThemeEditor key={editorKey} initial={draft} onClose={() => setDraft(null)} />}
      <div className="theme-grid">
        {allThemes(stored).map((theme) => (
          <ThemeCard
            key={theme.id}
            theme={theme}
            chosen={theme.id === current.id}
            onEdit={() => open(themeDraftFrom(theme, theme.id, theme.name))}
            onDelete={() => void remove(theme)}
          />
        ))}
      </div>
      {!draft && (
        <p className="settings-note">
          {synced ? tr("Свої теми синхронізуються між вашими комп'ютерами. Тему для окремого хоста — у вікні хоста.") : tr('Тему для окремого хоста — у вікні хоста.')}
        </p>
      )}
    </section>
  );
}
