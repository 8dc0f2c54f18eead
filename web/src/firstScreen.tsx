// The markup of the app's first screen, put into the built page by
// scripts/first-screen.mjs so that it paints before the app's script runs.
import { StrictMode } from 'react';
import { renderToString } from 'react-dom/server';
import { App } from './app/App';

export function firstScreen(): string {
  return renderToString(
    <StrictMode>
      <App />
    </StrictMode>,
  );
}
