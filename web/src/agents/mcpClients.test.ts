import { describe, expect, it } from 'vitest';
import { MCP_CLIENTS, mcpUrl } from './mcpClients';

describe('mcpUrl', () => {
  it.each([
    ['https://velmora.app', 'https://mcp.velmora.app/mcp'],
    ['https://www.velmora.app', 'https://mcp.velmora.app/mcp'],
    // Only a whole-text match of a main-site origin leads to the hosted server.
    ['https://www.velmora.app/', 'https://www.velmora.app/api/mcp'],
    ['http://velmora.app', 'http://velmora.app/api/mcp'],
    ['https://velmora.app.example.test', 'https://velmora.app.example.test/api/mcp'],
    ['https://staging.velmora.app/', 'https://staging.velmora.app/api/mcp'],
    ['https://www.velmora.localhost:47443', 'https://www.velmora.localhost:47443/api/mcp'],
  ])('%s → %s', (origin, url) => {
    expect(mcpUrl(origin)).toBe(url);
  });
});

const URL = 'https://staging.example.test/api/mcp';
const TOKEN = 'vlm_0123456789abcdefghijklmnopqrstuvwxyzABCDEFG';

describe('set-up snippets', () => {
  it('cover the eight clients in order', () => {
    expect(MCP_CLIENTS.map((c) => [c.id, c.name])).toEqual([
      ['claude-code', 'Claude Code'],
      ['claude-desktop', 'Claude Desktop & claude.ai'],
      ['cursor', 'Cursor'],
      ['vscode', 'VS Code'],
      ['codex', 'Codex'],
      ['gemini', 'Gemini CLI'],
      ['windsurf', 'Windsurf'],
      ['other', 'Any other agent'],
    ]);
  });

  const jsonEntry = (outer: string, inner: string[], withToken: boolean) =>
    [
      '{',
      `  "${outer}": {`,
      '    "velmora": {',
      ...inner.map((line, i) => `      ${line}${i < inner.length - 1 || withToken ? ',' : ''}`),
      ...(withToken ? ['      "headers": {', `        "Authorization": "Bearer ${TOKEN}"`, '      }'] : []),
      '    }',
      '  }',
      '}',
    ].join('\n');

  it.each([
    [
      'claude-code',
      `claude mcp add --transport http velmora ${URL}`,
      `claude mcp add --transport http velmora ${URL} \\\n  --header "Authorization: Bearer ${TOKEN}"`,
    ],
    [
      'claude-desktop',
      `Name: Velmora\nURL:  ${URL}`,
      [
        'Name: Velmora',
        `URL:  ${URL}`,
        '',
        'Connectors use browser sign-in. To use a token instead, add to claude_desktop_config.json:',
        '{',
        '  "mcpServers": {',
        '    "velmora": {',
        '      "command": "npx",',
        '      "args": [',
        '        "-y",',
        '        "velmora-mcp"',
        '      ],',
        '      "env": {',
        `        "VELMORA_TOKEN": "${TOKEN}"`,
        '      }',
        '    }',
        '  }',
        '}',
      ].join('\n'),
    ],
    ['cursor', jsonEntry('mcpServers', [`"url": "${URL}"`], false), jsonEntry('mcpServers', [`"url": "${URL}"`], true)],
    [
      'vscode',
      jsonEntry('servers', ['"type": "http"', `"url": "${URL}"`], false),
      jsonEntry('servers', ['"type": "http"', `"url": "${URL}"`], true),
    ],
    [
      'codex',
      `codex mcp add velmora --url ${URL}\ncodex mcp login velmora`,
      `[mcp_servers.velmora]\ncommand = "npx"\nargs = ["-y", "velmora-mcp"]\nenv = { VELMORA_TOKEN = "${TOKEN}" }`,
    ],
    ['gemini', jsonEntry('mcpServers', [`"httpUrl": "${URL}"`], false), jsonEntry('mcpServers', [`"httpUrl": "${URL}"`], true)],
    [
      'windsurf',
      jsonEntry('mcpServers', [`"serverUrl": "${URL}"`], false),
      jsonEntry('mcpServers', [`"serverUrl": "${URL}"`], true),
    ],
    [
      'other',
      `URL:        ${URL}\nTransport:  Streamable HTTP (MCP 2026-07-28, 2025 clients supported)\nAuth:       OAuth 2.1 sign-in (discovered automatically), or Authorization: Bearer <token>`,
      `URL:        ${URL}\nTransport:  Streamable HTTP (MCP 2026-07-28, 2025 clients supported)\nAuth:       OAuth 2.1 sign-in (discovered automatically), or Authorization: Bearer ${TOKEN}`,
    ],
  ])('%s, without and with a token', (id, without, withToken) => {
    const client = MCP_CLIENTS.find((c) => c.id === id)!;
    expect(client.snippet(URL, null)).toBe(without);
    expect(client.snippet(URL, TOKEN)).toBe(withToken);
  });
});
