// What the pane area shows while no tab is open.
import { useCatalogue } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { tabActions } from '../../stores/tabStore';
import { tr } from '../../i18n/tr';

export function EmptyPane() {
  const hasHosts = useCatalogue((s) => s.hosts.length > 0);
  const hasShells = useCatalogue((s) => s.localHosts.length > 0);
  return (
    <div className="empty-pane">
      <h2>{tr('Готовий до підключення')}</h2>
      <p>{tr('Оберіть хост ліворуч або скористайтеся швидким пошуком')}</p>
      {hasHosts && (
        <button type="button" onClick={() => dialogActions.setPalette(true)}>
          {tr('Швидке підключення')} <kbd>Ctrl⇧K</kbd>
        </button>
      )}
      <button type="button" onClick={() => dialogActions.openHostDialog(null)}>
        + {tr('Новий хост')}
      </button>
      {hasShells && (
        <button type="button" title={tr('Локальний термінал (Ctrl+Shift+`)')} onClick={() => void tabActions.openLocal()}>
          ›_ {tr('Локальний термінал')} <kbd>Ctrl⇧`</kbd>
        </button>
      )}
    </div>
  );
}
