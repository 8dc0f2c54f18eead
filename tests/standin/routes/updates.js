'use strict';
// Updates: the feed and the signed archives it points to.
//
//   GET /api/desktop/updates/:target/:arch/:version   204 while nothing is published, else
//       200 {version, notes, date, url, signature}; `signature` is the base64 of the whole
//       minisign signature text of the archive
//   GET /api/desktop/download?version=V               the published archive's bytes
//
// Publishing (cleared by reset):
//   POST /__standin/update {version, file, notes?, legacy?, tamper?, noLength?, url?}
//       publishes the file at the path `file` as the archive of `version`, signed now with the
//       stand-in's update key (update.key in its certificates folder, made by
//       make-update-key.sh); `legacy` signs the file itself instead of its BLAKE2b hash;
//       `tamper` flips one byte of the archive after signing; `noLength` sends the archive
//       without a Content-Length; `url` replaces the download address in the feed
//   POST /__standin/update {}    withdraws it

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { sendJson, sendError } = require('../lib/http');

const PIECE = 64 * 1024;

function sign(keyFile, file, legacy) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'standin-sign-'));
  try {
    const sigFile = path.join(dir, 'archive.minisig');
    const args = ['-S', '-s', keyFile, '-m', file, '-x', sigFile, '-t', `Velmora update ${path.basename(file)}`];
    if (legacy) args.push('-l');
    execFileSync('minisign', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    return fs.readFileSync(sigFile);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function register(router, { state, certs }) {
  const store = () => state.area('updates', () => ({ release: null }));

  router.add('POST', '/__standin/update', ({ res, json }) => {
    if (!json || typeof json !== 'object') return sendError(res, 400, 'Send a JSON object.');
    if (json.version === undefined) {
      store().release = null;
      return sendJson(res, 200, { ok: true });
    }
    if (typeof json.version !== 'string' || typeof json.file !== 'string') return sendError(res, 400, 'Give a version and a file.');
    const archive = fs.readFileSync(json.file);
    const signature = sign(path.join(certs, 'update.key'), json.file, json.legacy === true);
    if (json.tamper) archive[archive.length >> 1] ^= 0x01;
    store().release = {
      version: json.version,
      notes: json.notes,
      archive,
      signature: signature.toString('base64'),
      noLength: json.noLength === true,
      url: typeof json.url === 'string' ? json.url : null,
    };
    sendJson(res, 200, { ok: true, size: archive.length });
  });

  router.add('GET', '/api/desktop/updates/:target/:arch/:version', ({ req, res }) => {
    const release = store().release;
    if (!release) {
      res.writeHead(204);
      return res.end();
    }
    const url = release.url ?? `https://${req.headers.host}/api/desktop/download?version=${encodeURIComponent(release.version)}`;
    const answer = { version: release.version, date: new Date().toISOString(), url, signature: release.signature };
    if (release.notes !== undefined) answer.notes = release.notes;
    sendJson(res, 200, answer);
  });

  router.add('GET', '/api/desktop/download', ({ res, url }) => {
    const release = store().release;
    if (!release || url.searchParams.get('version') !== release.version) return sendError(res, 404, 'No such release.', 'not_found');
    const headers = { 'content-type': 'application/octet-stream' };
    if (!release.noLength) headers['content-length'] = release.archive.length;
    res.writeHead(200, headers);
    // In pieces, so the client sees the download progress.
    let at = 0;
    const next = () => {
      while (at < release.archive.length) {
        const piece = release.archive.subarray(at, at + PIECE);
        at += piece.length;
        if (!res.write(piece)) return res.once('drain', next);
      }
      res.end();
    };
    next();
  });
}

module.exports = { register };
