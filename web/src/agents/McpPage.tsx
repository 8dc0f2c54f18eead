// The agent access screen: tokens for AI agents, Claude Desktop in one click,
// and set-up text for the common agent clients. Keeps nothing beyond its own
// screen state: a created token is gone once the screen is left.

import { useCallback, useEffect, useRef, useState } from 'react';
import { Bot, Check, Copy, ExternalLink, KeyRound } from 'lucide-react';
import { getStatus, getWebsiteOrigin, installClaudeDesktop, openWebsite } from '../bridge/nativeBridge';
import { Spinner } from '../components/Spinner';
import { MCP_CLIENTS, mcpUrl } from './mcpClients';
import { CREATE_FAILED, REVOKE_FAILED, createToken, listTokens, revokeToken, tokenDate, type AgentToken } from './agentTokens';

const LABEL_MAX = 40;
const SETUP_FAILED = 'Could not update Claude Desktop.';
const COPIED_MS = 1_800;

const EXPIRY_CHOICES = [
  { days: 30, label: '30 days' },
  { days: 90, label: '90 days' },
  { days: 365, label: '1 year' },
];

const EXAMPLES = [
  '“Set up a camera called Loading dock that alerts Discord when anyone is missing a helmet or vest.”',
  '“Watch the back fence for people or vehicles between 10pm and 6am.”',
  '“Which cameras are offline, and what are today\'s open alerts?”',
];

const card = 'rounded-2xl border border-line bg-surface p-5';
const cardTitle = 'text-[15px] font-semibold tracking-tight text-ink';
const field =
  'h-10 rounded-xl border border-line-strong bg-surface px-3 text-sm text-ink outline-none transition focus:border-ink/40 focus:ring-4 focus:ring-accent/10';
const primary =
  'inline-flex h-10 items-center justify-center gap-2 rounded-full bg-ink px-4 text-sm font-medium text-white transition hover:bg-ink/85 disabled:opacity-40';

export function McpPage() {
  const [origin, setOrigin] = useState(getWebsiteOrigin);
  const [tokens, setTokens] = useState<AgentToken[] | null>(null);
  const [label, setLabel] = useState('Claude Desktop');
  const [days, setDays] = useState(90);
  const [created, setCreated] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // An error shows beside the action that failed: creating, adding to Claude, or revoking.
  const [error, setErrorState] = useState<{ where: ErrorPlace; text: string } | null>(null);
  const setError = (where: ErrorPlace, text: string | null) =>
    setErrorState((e) => (text !== null ? { where, text } : e?.where === where ? null : e));
  const errorAt = (where: ErrorPlace) => (error?.where === where ? <ErrorLine text={error.text} /> : null);
  const [installedPath, setInstalledPath] = useState<string | null>(null);
  const [clientId, setClientId] = useState('claude-code');
  // Lists can overlap (a create and a revoke); the newest one decides.
  const listRequest = useRef(0);

  const loadTokens = useCallback(async () => {
    const request = ++listRequest.current;
    const list = await listTokens();
    if (request === listRequest.current) setTokens(list);
  }, []);

  useEffect(() => {
    getStatus().then(
      (status) => {
        if (typeof status?.origin === 'string' && status.origin) setOrigin(status.origin);
      },
      () => undefined,
    );
    void loadTokens();
  }, [loadTokens]);

  const create = async () => {
    setBusy(true);
    setError('create', null);
    try {
      setCreated(await createToken(label, days));
      void loadTokens();
    } catch (err) {
      setError('create', err instanceof Error ? err.message : CREATE_FAILED);
    } finally {
      setBusy(false);
    }
  };

  const addToClaude = async () => {
    if (!created) return;
    setBusy(true);
    setError('claude', null);
    // A new try says nothing of the last one until it answers.
    setInstalledPath(null);
    try {
      setInstalledPath(String((await installClaudeDesktop(created)) ?? ''));
    } catch (err) {
      setError('claude', typeof err === 'string' ? err : err instanceof Error ? err.message : SETUP_FAILED);
    } finally {
      setBusy(false);
    }
  };

  const revoke = async (id: string) => {
    setError('revoke', null);
    if (!(await revokeToken(id))) setError('revoke', REVOKE_FAILED);
    void loadTokens();
  };

  const url = mcpUrl(origin);
  const client = MCP_CLIENTS.find((c) => c.id === clientId) ?? MCP_CLIENTS[0];
  const snippet = client.snippet(url, created);

  return (
    <div className="mx-auto flex w-full max-w-[760px] flex-col gap-5 px-6 pb-16 pt-10">
      <div>
        <h1 className="text-2xl font-semibold tracking-tight text-ink">Connect AI agents</h1>
        <p className="mt-2 text-sm leading-relaxed text-muted">
          Let Claude, Cursor, Codex, Gemini CLI or any MCP agent use Velmora for you: set up cameras and workflows, check
          alerts, follow movement across cameras and search your videos, in plain language.{' '}
          <button
            type="button"
            onClick={() => void openWebsite('/mcp').catch(() => undefined)}
            className="inline-flex items-center gap-1 font-medium text-ink underline decoration-line-strong underline-offset-4 transition hover:decoration-ink"
          >
            Docs
            <ExternalLink className="size-3.5" aria-hidden />
          </button>
        </p>
      </div>

      <section className={card} aria-labelledby="mcp-token-title">
        <h2 id="mcp-token-title" className={cardTitle}>
          1. Create a token (for one-click setup)
        </h2>
        <p className="mt-1 text-sm leading-relaxed text-muted">
          Needed for the Claude Desktop button below. Other agents can skip this: paste the URL and approve in your browser.
          The token is shown once.
        </p>
        {created ? (
          <div role="status" className="mt-4 rounded-xl border border-emerald-200 bg-emerald-50 p-3.5">
            <p className="text-sm font-medium text-emerald-900">Token created. Copy it now; you won&apos;t see it again.</p>
            <div className="mt-2.5 flex items-center gap-2">
              <code
                data-testid="created-token"
                className="min-w-0 flex-1 truncate rounded-lg border border-emerald-200 bg-surface px-3 py-2 font-mono text-xs text-ink"
              >
                {created}
              </code>
              <CopyButton text={created} />
            </div>
          </div>
        ) : (
          <div className="mt-4 flex flex-wrap items-end gap-3">
            <label className="flex min-w-[200px] flex-1 flex-col gap-1.5 text-sm">
              <span className="font-medium text-ink">Name</span>
              <input
                value={label}
                maxLength={LABEL_MAX}
                onChange={(e) => setLabel(e.target.value.slice(0, LABEL_MAX))}
                className={field}
              />
            </label>
            <label className="flex flex-col gap-1.5 text-sm">
              <span className="font-medium text-ink">Expires after</span>
              <select value={days} onChange={(e) => setDays(Number(e.target.value))} className={`${field} pr-8`}>
                {EXPIRY_CHOICES.map((c) => (
                  <option key={c.days} value={c.days}>
                    {c.label}
                  </option>
                ))}
              </select>
            </label>
            <button type="button" disabled={busy} onClick={() => void create()} className={primary}>
              {busy ? <Spinner /> : <KeyRound className="size-4" aria-hidden />}
              Create token
            </button>
          </div>
        )}
        {errorAt('create')}
      </section>

      <section className={card} aria-labelledby="mcp-setup-title">
        <h2 id="mcp-setup-title" className={cardTitle}>
          2. Add Velmora to your agent
        </h2>
        <div className="mt-4 flex flex-wrap items-center gap-4 rounded-xl border border-line bg-surface-muted p-4">
          <div className="min-w-0 flex-1">
            <p className="text-sm font-semibold text-ink">Claude Desktop, in one click</p>
            <p className="mt-0.5 break-words text-sm text-muted">
              {installedPath !== null
                ? `Added to ${installedPath}. Quit and reopen Claude to use it.`
                : "Writes the Velmora entry into Claude's config (a backup is kept). Needs Node.js 20+."}
            </p>
          </div>
          <button
            type="button"
            disabled={busy || !created}
            title={created ? undefined : 'Create a token first'}
            onClick={() => void addToClaude()}
            className={primary}
          >
            {installedPath !== null && <Check className="size-4" aria-hidden />}
            {installedPath !== null ? 'Added' : 'Add to Claude Desktop'}
          </button>
        </div>
        {errorAt('claude')}

        <div role="tablist" aria-label="MCP client" className="mt-5 flex flex-wrap gap-1.5">
          {MCP_CLIENTS.map((c) => {
            const selected = c.id === client.id;
            return (
              <button
                key={c.id}
                type="button"
                role="tab"
                id={`mcp-tab-${c.id}`}
                aria-selected={selected}
                aria-controls="mcp-tab-panel"
                onClick={() => setClientId(c.id)}
                className={`h-8 rounded-full border px-3 text-xs font-medium transition ${
                  selected
                    ? 'border-ink bg-ink text-white'
                    : 'border-line-strong bg-surface text-ink hover:bg-surface-sunken'
                }`}
              >
                {c.name}
              </button>
            );
          })}
        </div>
        <div role="tabpanel" id="mcp-tab-panel" aria-labelledby={`mcp-tab-${client.id}`} className="mt-3">
          <p className="text-sm leading-relaxed text-muted">{client.where}</p>
          <div className="relative mt-2.5">
            <pre
              data-testid="mcp-snippet"
              className="overflow-x-auto rounded-xl border border-line bg-surface-sunken p-3.5 pr-24 font-mono text-xs leading-relaxed [font-variant-ligatures:none] text-ink"
            >
              {snippet}
            </pre>
            <CopyButton text={snippet} className="absolute right-2 top-2" />
          </div>
        </div>
      </section>

      <section className={card} aria-labelledby="mcp-ask-title">
        <h2 id="mcp-ask-title" className={cardTitle}>
          3. Ask in plain language
        </h2>
        <ul className="mt-3 flex flex-col gap-2">
          {EXAMPLES.map((text) => (
            <li key={text} className="rounded-xl bg-surface-muted px-3.5 py-2.5 text-sm text-ink">
              {text}
            </li>
          ))}
        </ul>
      </section>


      <section className={card} aria-labelledby="mcp-tokens-title">
        <h2 id="mcp-tokens-title" className={cardTitle}>
          Connected tokens
        </h2>
        {errorAt('revoke')}
        {tokens === null ? (
          <div className="flex justify-center py-6 text-muted">
            <Spinner className="size-5" label="Loading tokens" />
          </div>
        ) : tokens.length === 0 ? (
          <div className="flex flex-col items-center gap-2 py-6 text-sm text-muted">
            <Bot className="size-6" aria-hidden />
            No agents connected yet.
          </div>
        ) : (
          <ul className="mt-3 divide-y divide-line">
            {tokens.map((t) => (
              <li key={t.id} className="flex items-center gap-3 py-3">
                <div className="min-w-0 flex-1">
                  <p className="truncate text-sm font-medium text-ink">{t.label}</p>
                  <p className="mt-0.5 text-xs text-muted">
                    Created {tokenDate(t.createdAt)} · last used {tokenDate(t.lastUsedAt)} · expires {tokenDate(t.expiresAt)}
                  </p>
                </div>
                <button
                  type="button"
                  aria-label={`Revoke ${t.label}`}
                  onClick={() => void revoke(t.id)}
                  className="h-8 shrink-0 rounded-full border border-line-strong bg-surface px-3 text-xs font-medium text-ink transition hover:border-accent/40 hover:text-accent"
                >
                  Revoke
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}

type ErrorPlace = 'create' | 'claude' | 'revoke';

function ErrorLine({ text }: { text: string }) {
  return (
    <p role="alert" className="mt-3 rounded-xl bg-accent/[0.07] px-3.5 py-2.5 text-sm text-accent">
      {text}
    </p>
  );
}

function CopyButton({ text, className = '' }: { text: string; className?: string }) {
  // Bumped at each copy, so a second copy shows "Copied" for the full time again.
  const [copies, setCopies] = useState(0);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (copies === 0) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copies]);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    setCopied(true);
    setCopies((n) => n + 1);
  };

  return (
    <button
      type="button"
      onClick={() => void copy()}
      className={`inline-flex h-8 shrink-0 items-center gap-1.5 rounded-full border border-line-strong bg-surface px-3 text-xs font-medium text-ink transition hover:bg-surface-sunken ${className}`}
    >
      {copied ? <Check className="size-3.5" aria-hidden /> : <Copy className="size-3.5" aria-hidden />}
      {copied ? 'Copied' : 'Copy'}
    </button>
  );
}
