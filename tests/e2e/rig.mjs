// Real services for the end-to-end run: an X server, a sound server with a tone, an upload
// server, and the program itself. Every process is started here and stopped by its pid.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

const started = [];

export function log(...args) {
  console.log(`[e2e ${new Date().toISOString().slice(11, 23)}]`, ...args);
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, { timeoutMs = 30000, intervalMs = 100 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
}

export function makeTempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function track(child, name) {
  started.push({ child, name });
  return child;
}

export async function stopProcess(child, graceMs = 5000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((r) => child.once('exit', r));
  try { process.kill(child.pid, 'SIGTERM'); } catch { return; }
  const t = setTimeout(() => { try { process.kill(child.pid, 'SIGKILL'); } catch {} }, graceMs);
  await exited;
  clearTimeout(t);
}

export async function stopAll() {
  for (const { child } of started.reverse()) await stopProcess(child);
  started.length = 0;
}

// Runs a program test's body; when it fails, shows the end of every log it left in `dir`.
// Then stops every process started here (and what `cleanUp` knows of), removes `dir` and
// ends the process with the test's result.
export async function runTest(main, dir, { isLog = (name) => name.startsWith('app-'),
  cleanUp = () => {} } = {}) {
  let failed = false;
  try {
    await main();
    log('passed');
  } catch (e) {
    failed = true;
    console.error(e);
    for (const f of fs.existsSync(dir) ? fs.readdirSync(dir).filter(isLog) : []) {
      console.error(`--- ${f}\n${fs.readFileSync(path.join(dir, f), 'utf8').slice(-4000)}`);
    }
  } finally {
    await stopAll();
    cleanUp();
    fs.rmSync(dir, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

// The programs started from `program` whose environment holds ZELVIO_TEST_MARK=`mark`. A
// program started again by its own restart is not our child: it is found by that mark.
export function markedPrograms(program, mark) {
  const pids = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) !== fs.realpathSync(program)) continue;
      const environ = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (environ.includes(`ZELVIO_TEST_MARK=${mark}`)) pids.push(Number(pid));
    } catch {}
  }
  return pids;
}

// Below the kernel's ephemeral range (32768 and up), so no connection of a test, ours or
// another's, takes the port as its own end and holds it in TIME_WAIT while a restarted program
// binds it again.
const PORT_BASE = 20000;
const PORT_SPAN = 12000;

function tryPort(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen(port, '127.0.0.1', () => s.close(() => resolve(true)));
  });
}

export async function freePort() {
  for (let attempt = 0; attempt < 200; attempt += 1) {
    const port = PORT_BASE + Math.floor(Math.random() * PORT_SPAN);
    if (await tryPort(port)) return port;
  }
  throw new Error('no free port below the ephemeral range');
}

export function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...opts });
  return { status: r.status, stdout: r.stdout ?? '', stderr: r.stderr ?? '' };
}

// Xvfb picks a free display itself and tells us through -displayfd.
export async function startXvfb(width = 1920, height = 1080) {
  const child = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`,
    '-nolisten', 'tcp', '-noreset', '+extension', 'RANDR'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] }), 'Xvfb');
  let text = '';
  const display = await new Promise((resolve, reject) => {
    child.stdio[3].on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.once('exit', () => reject(new Error('Xvfb ended at start')));
    setTimeout(() => reject(new Error('Xvfb did not report its display')), 20000);
  });
  return { child, display };
}

// A tray host, so the program's tray icon is really embedded and clickable.
export async function startTrayHost(env) {
  if (run('sh', ['-c', 'command -v trayer']).status !== 0) return null;
  const child = track(spawn('trayer', ['--edge', 'top', '--align', 'left', '--widthtype', 'pixel',
    '--width', '120', '--heighttype', 'pixel', '--height', '32', '--SetDockType', 'false'],
    { env, stdio: 'ignore' }), 'trayer');
  await sleep(800);
  return child;
}

// Types text on the X server like a keyboard whose layout holds every character of it.
// `xdotool type` alone binds a character missing from the layout to a spare key, presses it and
// unbinds it within milliseconds; a program that reads the new layout only after the unbinding
// (a busy event loop, a loaded machine) sees a key without a symbol and drops the character. So
// each such character is bound here first, for good: the X server belongs to the test.
export function typeText(env, text, { delayMs = 20 } = {}) {
  const layout = run('xmodmap', ['-pke'], { env });
  if (layout.status !== 0) throw new Error(`xmodmap -pke failed: ${layout.stderr}`);
  const keys = layout.stdout.split('\n').map((line) => line.match(/^keycode\s+(\d+)\s*=\s*(.*)$/))
    .filter(Boolean).map(([, code, syms]) => ({ code, syms: syms.split(/\s+/).filter(Boolean) }));
  const bound = new Set(keys.flatMap((k) => k.syms));
  const missing = [...new Set(text)].filter((c) => c.codePointAt(0) > 0x7e)
    .map((c) => `U${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`)
    .filter((sym) => !bound.has(sym));
  // Keep a few spare keys for xdotool's own binding of anything else.
  const spare = keys.filter((k) => k.syms.length === 0 && Number(k.code) > 8);
  if (missing.length > spare.length - 4) {
    throw new Error(`${missing.length} characters to bind but ${spare.length} spare keys`);
  }
  if (missing.length) {
    const binds = missing.flatMap((sym, i) => ['-e', `keycode ${spare[i].code} = ${sym} ${sym}`]);
    const r = run('xmodmap', binds, { env });
    if (r.status !== 0) throw new Error(`xmodmap could not bind ${missing.join(' ')}: ${r.stderr}`);
  }
  const r = run('xdotool', ['type', '--delay', String(delayMs), text], { env });
  if (r.status !== 0) throw new Error(`xdotool type failed: ${r.stderr}`);
}

export async function startPulse(dir) {
  const runtime = path.join(dir, 'pulse-runtime');
  fs.mkdirSync(runtime, { recursive: true });
  const socket = path.join(dir, 'pulse-native');
  const server = `unix:${socket}`;
  const env = { ...process.env, HOME: dir, PULSE_RUNTIME_PATH: runtime };
  const child = track(spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1',
    '--use-pid-file=no', '--disable-shm=yes', '--log-target=stderr',
    `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    '--load=module-null-sink sink_name=zelvio_null rate=48000 channels=2'],
    { env, stdio: 'ignore' }), 'pulseaudio');
  const pactl = (...a) => run('pactl', [`--server=${server}`, ...a]);
  await waitFor('pulseaudio', () => pactl('info').status === 0);
  pactl('set-default-source', 'zelvio_null.monitor');
  // A fresh null sink renders in two-second blocks until a client asks for less; keep a
  // low-latency playback of silence on it so the program's capture hears sound at once.
  track(spawn('pacat', [`--server=${server}`, '--playback', '--latency-msec=20', '--raw',
    '--format=s16le', '--rate=48000', '--channels=2', '--device=zelvio_null', '/dev/zero'],
    { stdio: 'ignore' }), 'pacat');
  await waitFor('the null sink monitor to deliver sound', () => run('timeout', ['0.3', 'parec',
    `--server=${server}`, '--raw', '--latency-msec=20', '--device=zelvio_null.monitor'],
    { encoding: 'buffer' }).stdout.length >= 4, { timeoutMs: 10000 });
  if (pactl('load-module', 'module-sine', 'sink=zelvio_null', 'frequency=440').status !== 0) {
    throw new Error('could not play a tone into the null sink');
  }
  return { child, server, runtime };
}

// Takes multipart POSTs and keeps the raw bodies; the test finds the file's bytes in them.
export async function startUploadServer() {
  const received = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      received.push({ method: req.method, url: req.url, headers: req.headers,
        body: Buffer.concat(chunks) });
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end('stored');
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, received, url: `http://127.0.0.1:${server.address().port}/api/upload` };
}

export function ffprobe(file) {
  const r = run('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams',
    '-show_format', file]);
  if (r.status !== 0) throw new Error(`ffprobe failed on ${file}: ${r.stderr}`);
  return JSON.parse(r.stdout);
}
