// Front-end entry: mounts the root view into the page while the fonts of its first frame load.
import { startMark } from './startTrace';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './api/ipc';
import { App } from './App';
import { settingsStore } from './stores/settings';
import { loadStartFonts } from './terminal/fonts';
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import './styles.css';

startMark('modules');
// The view tree starts at once, so its first reads go out while the fonts load; it draws
// nothing until they have (loaded or not), so the first terminals measure their cells with
// the chosen font and the first frame already has the faces of the interface.
const fontsReady = loadStartFonts(settingsStore.getState().fontId).finally(() => startMark('font'));
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App fontsReady={fontsReady} />
  </StrictMode>,
);
