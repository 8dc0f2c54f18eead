import { Component, type ReactNode } from 'react';
import { AlertTriangle } from 'lucide-react';
import { reportError } from './reportError';

interface Props {
  where: string;
  children: ReactNode;
}

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown) {
    reportError(error, this.props.where);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div role="alert" className="mx-auto flex max-w-md flex-col items-center gap-3 px-6 py-24 text-center">
        <span className="grid size-11 place-items-center rounded-full bg-accent/10 text-accent">
          <AlertTriangle className="size-5" aria-hidden />
        </span>
        <p className="text-base font-semibold text-ink">Something went wrong on this screen</p>
        <p className="text-sm text-muted">{error.message || 'Unknown error'}</p>
        <button
          type="button"
          onClick={() => this.setState({ error: null })}
          className="mt-2 rounded-full border border-line-strong bg-surface px-4 py-2 text-sm font-medium text-ink hover:bg-surface-sunken"
        >
          Try again
        </button>
      </div>
    );
  }
}
