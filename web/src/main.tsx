import { StrictMode } from 'react';
import { createRoot, hydrateRoot } from 'react-dom/client';
import { installPageHandlers } from './app/pageHandlers';
import { App } from './app/App';

installPageHandlers();

const root = document.getElementById('root')!;
const app = (
  <StrictMode>
    <App />
  </StrictMode>
);
// The built page holds the first screen already (see boot.ts); the development server's doesn't.
if (root.hasChildNodes()) hydrateRoot(root, app);
else createRoot(root).render(app);
