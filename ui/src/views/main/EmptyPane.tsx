// What the pane area shows while no tab is open.
import { mainActions, useMain } from '../../stores/main';
import { tr } from '../../i18n/tr';

export function EmptyPane() {
  const hasHosts = useMain((s) => s.hosts.length > 0);
  const hasShells = useMain((s) => s.localHosts.length > 0);
  return (
    <div className="empty-pane">
      <h2>{tr('Готовий до підключення')}</h2>
      <p>{tr('Оберіть хост ліворуч або скористайтеся швидким пошуком')}</p>
      {hasHosts && (
        <button type="button" onClick={() => mainActions.setPalette(true)}>
          {tr('Швидке підключення')} <kbd>Ctrl⇧K</kbd>
        </button>
      )}
      {hasShells && (
        <button type="button" onClick={() => void mainActions.openLocal()}>
          ›_ {tr('Локальний термінал')} <kbd>Ctrl⇧`</kbd>
        </button>
      )}
    </div>
  );
}
