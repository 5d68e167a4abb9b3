// The language section of the settings window: automatic, Ukrainian or English. A choice is only
// stored; the running page keeps its language until Zarn restarts.
import { useState } from 'react';
import { UI_LANG, languageChoice, setLanguageChoice, type LanguageChoice } from './language';
import { tr } from './tr';

/** Whether to tell the user that the change needs a restart: the write failed (the shown choice
 * is not the stored one), or a fixed language other than the running one is shown. */
export function restartNoticeNeeded(shown: LanguageChoice, stored: LanguageChoice): boolean {
  return shown !== stored || (shown !== 'auto' && shown !== UI_LANG);
}

export function LanguagePicker() {
  const [shown, setShown] = useState<LanguageChoice>(languageChoice);
  const [stored, setStored] = useState<LanguageChoice>(languageChoice);

  const choose = (choice: LanguageChoice) => {
    setLanguageChoice(choice);
    setShown(choice);
    setStored(languageChoice());
  };

  const buttons: [LanguageChoice, string][] = [
    ['auto', tr('Автоматично')],
    ['uk', 'Українська'],
    ['en', 'English'],
  ];

  return (
    <section className="settings-section language-picker">
      <div className="settings-section-head">
        <h3>{UI_LANG === 'uk' ? 'Мова · Language' : 'Language · Мова'}</h3>
      </div>
      <div className="setting-seg language-picker-buttons" role="group">
        {buttons.map(([choice, caption]) => (
          <button
            key={choice}
            type="button"
            className={choice === shown ? 'setting-seg-on' : undefined}
            aria-pressed={choice === shown}
            onClick={() => choose(choice)}
          >
            {caption}
          </button>
        ))}
      </div>
      {restartNoticeNeeded(shown, stored) && (
        <p className="language-picker-notice">{tr('Мову буде змінено після перезапуску Zarn')}</p>
      )}
    </section>
  );
}
