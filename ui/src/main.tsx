// Front-end entry: loads the chosen terminal font, then mounts the root view into the page.
import { startMark } from './startTrace';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './api/ipc';
import { App } from './App';
import { settingsStore } from './stores/settings';
import { ensureFontLoaded } from './terminal/fonts';
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import './styles.css';

startMark('modules');
// Whether the font loads or not, the page renders.
void ensureFontLoaded(settingsStore.getState().fontId).finally(() => {
  startMark('font');
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
});
