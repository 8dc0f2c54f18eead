// The MCP server's address and the ready-made set-up text for each agent
// client, with or without a token created on the agent access page.

/** The service's main site: answers from either origin lead to the hosted server. */
const MAIN_SITE_ORIGINS = ['https://velmora.app', 'https://www.velmora.app'];
const HOSTED_MCP_URL = 'https://mcp.velmora.app/mcp';

/** The MCP server address for a website origin. */
export function mcpUrl(origin: string): string {
  if (MAIN_SITE_ORIGINS.includes(origin)) return HOSTED_MCP_URL;
  return `${origin.endsWith('/') ? origin.slice(0, -1) : origin}/api/mcp`;
}

export interface McpClient {
  id: string;
  name: string;
  /** Where the snippet goes, in one line. */
  where: string;
  snippet: (url: string, token: string | null) => string;
}

const json = (value: unknown) => JSON.stringify(value, null, 2);

/** The server entry at `urlKey`, with the token as a bearer header when there is one. */
function httpEntry(urlKey: string, url: string, token: string | null, extra: Record<string, string> = {}) {
  return {
    ...extra,
    [urlKey]: url,
    ...(token ? { headers: { Authorization: `Bearer ${token}` } } : {}),
  };
}

const npxEntry = (token: string) => ({ command: 'npx', args: ['-y', 'velmora-mcp'], env: { VELMORA_TOKEN: token } });

export const MCP_CLIENTS: McpClient[] = [
  {
    id: 'claude-code',
    name: 'Claude Code',
    where:
      'Run in your terminal, then type /mcp in Claude Code and choose Authenticate. Your browser opens Velmora to approve.',
    snippet: (url, token) => {
      const line = `claude mcp add --transport http velmora ${url}`;
      return token ? `${line} \\\n  --header "Authorization: Bearer ${token}"` : line;
    },
  },
  {
    id: 'claude-desktop',
    name: 'Claude Desktop & claude.ai',
    where: 'Settings → Connectors → Add custom connector. Paste the URL, then click Connect and approve in the browser.',
    snippet: (url, token) => {
      const connector = `Name: Velmora\nURL:  ${url}`;
      if (!token) return connector;
      return `${connector}\n\nConnectors use browser sign-in. To use a token instead, add to claude_desktop_config.json:\n${json({
        mcpServers: { velmora: npxEntry(token) },
      })}`;
    },
  },
  {
    id: 'cursor',
    name: 'Cursor',
    where: 'Add to ~/.cursor/mcp.json (or .cursor/mcp.json in a project). Cursor asks you to sign in to Velmora.',
    snippet: (url, token) => json({ mcpServers: { velmora: httpEntry('url', url, token) } }),
  },
  {
    id: 'vscode',
    name: 'VS Code',
    where: 'Add to .vscode/mcp.json (GitHub Copilot agent mode), or run “MCP: Add Server”. VS Code asks you to sign in.',
    snippet: (url, token) => json({ servers: { velmora: httpEntry('url', url, token, { type: 'http' }) } }),
  },
  {
    id: 'codex',
    name: 'Codex',
    where: 'Run in your terminal. Codex opens the browser to sign in.',
    snippet: (url, token) =>
      token
        ? [
            '[mcp_servers.velmora]',
            'command = "npx"',
            'args = ["-y", "velmora-mcp"]',
            `env = { VELMORA_TOKEN = "${token}" }`,
          ].join('\n')
        : `codex mcp add velmora --url ${url}\ncodex mcp login velmora`,
  },
  {
    id: 'gemini',
    name: 'Gemini CLI',
    where: 'Add to ~/.gemini/settings.json, then run /mcp auth velmora in Gemini CLI.',
    snippet: (url, token) => json({ mcpServers: { velmora: httpEntry('httpUrl', url, token) } }),
  },
  {
    id: 'windsurf',
    name: 'Windsurf',
    where: 'Add to ~/.codeium/windsurf/mcp_config.json. Windsurf asks you to sign in.',
    snippet: (url, token) => json({ mcpServers: { velmora: httpEntry('serverUrl', url, token) } }),
  },
  {
    id: 'other',
    name: 'Any other agent',
    where:
      'Any MCP client or agent framework (OpenAI Agents SDK, LangChain, Mastra, n8n…). Clients that support MCP auth discover sign-in from the URL. Otherwise send a token from the dashboard as a Bearer header, or run VELMORA_TOKEN=<token> npx -y velmora-mcp for stdio.',
    snippet: (url, token) =>
      [
        `URL:        ${url}`,
        'Transport:  Streamable HTTP (MCP 2026-07-28, 2025 clients supported)',
        `Auth:       OAuth 2.1 sign-in (discovered automatically), or Authorization: Bearer ${token || '<token>'}`,
      ].join('\n'),
  },
];
