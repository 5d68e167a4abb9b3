// The page's stores as one state for tests: back to their first state, seeded with fields of
// any of them, and read together.
import { catalogueStore, initialCatalogueState, type CatalogueState } from '../stores/catalogue';
import { dialogStore, initialDialogState, type DialogState } from '../stores/dialogs';
import { initialTabState, tabStore, type TabState } from '../stores/tabStore';

export type PageState = CatalogueState & TabState & DialogState;

export function initialPageState(): PageState {
  return { ...initialCatalogueState(), ...initialTabState(), ...initialDialogState() };
}

// Each field goes to the store whose first state has it.
export function seedStores(patch: Partial<PageState>): void {
  const parts: [{ setState: (p: never) => void }, object][] = [
    [catalogueStore, initialCatalogueState()],
    [tabStore, initialTabState()],
    [dialogStore, initialDialogState()],
  ];
  for (const [store, fields] of parts) {
    const own = Object.fromEntries(Object.entries(patch).filter(([k]) => k in fields));
    if (Object.keys(own).length > 0) store.setState(own as never);
  }
}

export function resetStores(seed: Partial<PageState> = {}): void {
  catalogueStore.setState(initialCatalogueState(), true);
  tabStore.setState(initialTabState(), true);
  dialogStore.setState(initialDialogState(), true);
  seedStores(seed);
}

export function pageState(): PageState {
  return { ...catalogueStore.getState(), ...tabStore.getState(), ...dialogStore.getState() };
}
