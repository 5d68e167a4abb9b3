// Whether the window is maximised, as the shell last reported it. The shell reports every
// change the window system makes and the state once the page has loaded; until then it
// counts as restored.
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { listen } from '../../api/ipc';

export const WINDOW_STATE = 'zarn://window-state';

export const windowStateStore = createStore<{ maximized: boolean }>()(() => ({ maximized: false }));

listen(WINDOW_STATE, (payload) => {
  const maximized = (payload as { maximized?: unknown } | null)?.maximized;
  if (typeof maximized === 'boolean') windowStateStore.setState({ maximized });
});

export function useMaximized(): boolean {
  return useStore(windowStateStore, (s) => s.maximized);
}
