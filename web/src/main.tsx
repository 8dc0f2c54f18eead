import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { installPageHandlers } from './app/pageHandlers';
import { App } from './app/App';

installPageHandlers();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
