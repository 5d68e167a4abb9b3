// Front-end entry: mounts the root view into the page.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './api/ipc';
import { App } from './App';
import '@fontsource/inter/400.css';
import '@fontsource/inter/500.css';
import '@fontsource/inter/600.css';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
