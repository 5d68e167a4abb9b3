// Rows of the sync indicator, the sync section and the sync run's toasts, Ukrainian → English.
export const SYNC_ROWS: readonly (readonly [string, string])[] = [
  ["Сейф видалено на сервері — синхронізацію вимкнено", "The vault was deleted on the server — sync is turned off"],
  ["ще не синхронізовано", "not synced yet"],
];
