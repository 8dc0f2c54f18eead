// The API relay admits only A-Z a-z 0-9 and % & - . / = ? _ in a path, and
// refuses any path holding "..". Every id or query value placed into a
// service path goes through `encodePathValue`, which leaves letters, digits,
// "-", "_" and "." alone and percent-encodes every other UTF-8 byte, so "~",
// "!", "'", "(", ")", "*", "+" and blanks never reach the relay raw. Dots are
// encoded too whenever they could form "." or ".." segments or a "..".

const SAFE = /[A-Za-z0-9\-_.]/;

function encodeByte(b: number): string {
  return '%' + b.toString(16).toUpperCase().padStart(2, '0');
}

const utf8 = new TextEncoder();

export function encodePathValue(value: string | number): string {
  const text = String(value);
  let out = '';
  for (const ch of text) {
    if (ch.length === 1 && SAFE.test(ch)) {
      out += ch;
    } else {
      for (const b of utf8.encode(ch)) out += encodeByte(b);
    }
  }
  if (out.includes('..') || /^\.*$/.test(out)) out = out.replace(/\./g, '%2E');
  return out;
}

/** Builds "?a=1&b=2" from the defined entries, or "" when none is left. */
export function encodeQuery(params: Record<string, string | number | boolean | null | undefined>): string {
  const parts: string[] = [];
  for (const [key, value] of Object.entries(params)) {
    if (value === undefined || value === null) continue;
    parts.push(`${encodePathValue(key)}=${encodePathValue(String(value))}`);
  }
  return parts.length ? `?${parts.join('&')}` : '';
}

/** Tagged template: `servicePath\`/api/x/${id}\`` encodes each inserted value. */
export function servicePath(strings: TemplateStringsArray, ...values: Array<string | number>): string {
  let out = strings[0] ?? '';
  values.forEach((v, i) => {
    out += encodePathValue(v) + (strings[i + 1] ?? '');
  });
  return out;
}
