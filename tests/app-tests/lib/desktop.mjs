// Desktop services for end-to-end tests: a private session bus with stand-ins of the
// notification service and the file chooser portal (tests/support/fake_desktop.cpp).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { appBinary, freshHome, waitFor } from './harness.mjs';

// Built beside the app's build tree.
const fakeDesktop = (binary = appBinary) => join(dirname(binary), '../tests/fake_desktop');

// A session bus of our own (no activatable services), so nothing else answers on it.
export async function privateBus() {
  const dir = mkdtempSync(join(tmpdir(), 'velmora-bus-'));
  const config = join(dir, 'bus.conf');
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`);
  const daemon = spawn('dbus-daemon', ['--config-file', config, '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  daemon.stdout.on('data', (d) => (out += d));
  const address = await waitFor('the test bus', () => out.includes('\n') && out.trim(), 30000, 20);
  return {
    address,
    stop() {
      daemon.kill('SIGTERM');
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The stand-in desktop services on `bus`; `answer` are the files its chooser returns. With
// `silentNotifications` the notification service takes every call and never answers.
export async function desktopServices(bus, answer = [], binary = appBinary, { silentNotifications = false } = {}) {
  const args = answer.map((p) => pathToFileURL(p).href);
  if (silentNotifications) args.push('--silent-notifications');
  const child = spawn(fakeDesktop(binary), args, {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await waitFor('the desktop services', () => out.includes('READY'), 30000, 20);
  return {
    calls: () => out.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l)),
    // Resolves once the process is gone, so that another one can own the same names.
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}

export function homeOnBus(bus) {
  const home = freshHome();
  home.env.DBUS_SESSION_BUS_ADDRESS = bus.address;
  home.env.GTK_USE_PORTAL = '1';  // the file chooser through the (stand-in) portal
  home.env.NO_AT_BRIDGE = '1';
  return home;
}
