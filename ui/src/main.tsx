import { markStartup } from './startup';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import { applyAppearance } from './appearance';
import { installGlobalRules } from './globalRules';
import './styles.css';

installGlobalRules();
// The desktop's palette, as index.html set it already for its first frame (firstFrame.tsx), and
// from now on its changes.
applyAppearance('system');
markStartup('velora:render');
// The first frame of index.html is in #app: React's first commit replaces it with the same
// elements, drawn by the same components.
createRoot(document.getElementById('app')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
