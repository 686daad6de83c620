import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import App from './App';
import { applyAppearance } from './appearance';
import { installGlobalRules } from './globalRules';
import './styles.css';

installGlobalRules();
// Before the first paint, so a dark desktop never sees a white window first.
applyAppearance('system');
createRoot(document.getElementById('app')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
