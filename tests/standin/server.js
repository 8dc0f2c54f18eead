#!/usr/bin/env node
'use strict';
// A local stand-in of the video service for tests: HTTPS on 127.0.0.1 with a certificate
// from make-certs.sh, its state in memory. Prints "STANDIN_PORT=<port>" once listening.
//
// usage: node server.js --certs DIR [--port N] [--watch-stdin] [--state DIR]
//   --port 0       lets the system choose the port (the printed line tells it)
//   --watch-stdin  exits when standard input closes (for test fixtures that spawn it)
//   --state DIR    keeps the state in DIR across restarts (lib/persist.js): tokens, chats,
//                  videos, stored objects, cameras; scripts/run-app uses it
//
// Areas live in routes/*.js; each exports register(router, {state, control, certs}). A route
// registered with the option {stream: consume} receives, as its body, what `consume(req)`
// resolved to after reading the request body itself (large bodies are never buffered).

const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');

const { Router, readBody, parseJson, sendError } = require('./lib/http');
const { State } = require('./lib/state');
const { Control } = require('./lib/control');
const { Persist } = require('./lib/persist');

const AREAS = ['auth', 'chats', 'storage', 'media', 'videos', 'updates', 'agents', 'cameras'];

function parseArgs(argv) {
  const options = { port: 47443, certs: null, watchStdin: false, state: null };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--port') options.port = Number(argv[++i]);
    else if (arg === '--certs') options.certs = argv[++i];
    else if (arg === '--watch-stdin') options.watchStdin = true;
    else if (arg === '--state') options.state = argv[++i];
    else throw new Error(`unknown argument ${arg}`);
  }
  if (!options.certs) throw new Error('--certs DIR is required (see make-certs.sh)');
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) throw new Error('bad --port');
  return options;
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  const state = new State();
  const persist = options.state ? new Persist(options.state, state) : null;
  persist?.load();
  const control = new Control(state);
  const router = new Router();
  control.register(router);
  for (const area of AREAS) require(path.join(__dirname, 'routes', `${area}.js`)).register(router, { state, control, certs: options.certs });

  const server = https.createServer(
    {
      key: fs.readFileSync(path.join(options.certs, 'server-key.pem')),
      cert: fs.readFileSync(path.join(options.certs, 'server.pem')),
    },
    async (req, res) => {
      // Whatever a request other than a read may have changed is saved once it is answered.
      if (persist && req.method !== 'GET' && req.method !== 'HEAD') res.on('close', () => persist.schedule());
      try {
        const url = new URL(req.url, 'https://stand-in.invalid');
        const isControl = url.pathname.startsWith('/__standin/');
        const streamed = router.find(req.method, url.pathname)?.route?.options.stream;
        const body = streamed ? await streamed(req) : await readBody(req);
        if (!isControl) {
          control.record(req, url, body);
          const rule = control.takeRule(req, url);
          if (rule) return control.play(rule, req, res);
        }
        const found = router.find(req.method, url.pathname);
        if (!found) return sendError(res, 404, 'Not found.', 'not_found');
        if (!found.route) return sendError(res, 405, 'Method not allowed.');
        const user = state.userFor(req);
        if (found.route.options.auth && !user) return sendError(res, 401, 'Sign in to Velmora.', 'unauthorized');
        await found.route.handler({ req, res, url, params: found.params, body, json: parseJson(body), user });
      } catch (err) {
        if (!res.headersSent) sendError(res, 500, 'The stand-in failed.');
        else res.destroy();
        process.stderr.write(`stand-in: ${err.stack || err}\n`);
      }
    },
  );
  server.on('tlsClientError', () => {});
  server.on('clientError', (_err, socket) => socket.destroy());
  // A taken port ends the stand-in with one line (and the system's code, EADDRINUSE, which
  // callers look for) rather than a stack trace.
  server.on('error', (err) => {
    if (err.code !== 'EADDRINUSE') throw err;
    process.stderr.write(`stand-in: port ${options.port} is taken (EADDRINUSE): another stand-in or program listens there.\n`);
    process.exit(1);
  });
  server.listen(options.port, '127.0.0.1', () => {
    process.stdout.write(`STANDIN_PORT=${server.address().port}\n`);
  });

  const stop = () => {
    persist?.close();
    control.reset();
    server.close(() => process.exit(0));
    server.closeAllConnections();
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  if (options.watchStdin) {
    process.stdin.on('end', stop);
    process.stdin.on('close', stop);
    process.stdin.resume();
  }
}

main();
