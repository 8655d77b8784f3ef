// What the program tests of this folder start and talk to: Xvfb, a tray host, the program's
// pages over the DevTools protocol. Every process is started here and stopped by its pid.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const WebSocket = createRequire(path.join(here, '..', '..', 'web', 'package.json'))('ws');

const started = [];

export function log(...args) {
  console.log(`[${new Date().toISOString().slice(11, 23)}]`, ...args);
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

export function track(child) {
  started.push(child);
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
  for (const child of started.reverse()) await stopProcess(child);
  started.length = 0;
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

export function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', ...opts });
  return { status: r.status, stdout: r.stdout ?? '', stderr: r.stderr ?? '' };
}

// Xvfb picks a free display itself and tells us through -displayfd.
export async function startXvfb(width, height) {
  const child = track(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`,
    '-nolisten', 'tcp', '-noreset', '+extension', 'RANDR'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] }));
  let text = '';
  return new Promise((resolve, reject) => {
    child.stdio[3].on('data', (d) => {
      text += d.toString();
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.once('exit', () => reject(new Error('Xvfb ended at start')));
    setTimeout(() => reject(new Error('Xvfb did not report its display')), 20000);
  });
}

// trayer docks the icons at its left end, in a 32 px high strip at the top of the screen.
export async function startTrayHost(env) {
  track(spawn('trayer', ['--edge', 'top', '--align', 'left', '--widthtype', 'pixel',
    '--width', '120', '--heighttype', 'pixel', '--height', '32', '--SetDockType', 'false'],
    { env, stdio: 'ignore' }));
  await sleep(800);
}

export function ffprobe(file) {
  const r = run('ffprobe', ['-v', 'error', '-print_format', 'json', '-show_streams', file]);
  if (r.status !== 0) throw new Error(`ffprobe failed on ${file}: ${r.stderr}`);
  return JSON.parse(r.stdout);
}

// One page of the program, reached over its DevTools port.
export class Page {
  constructor(ws) {
    this.ws = ws;
    this.nextId = 1;
    this.pending = new Map();
    ws.on('message', (data) => {
      const msg = JSON.parse(data.toString());
      const waiting = msg.id && this.pending.get(msg.id);
      if (!waiting) return;
      this.pending.delete(msg.id);
      if (msg.error) waiting.reject(new Error(msg.error.message));
      else waiting.resolve(msg.result);
    });
  }

  static async connect(port, match) {
    const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
    const target = targets.find((t) => t.type === 'page' && match(t.url));
    if (!target) throw new Error(`no page matches among ${targets.map((t) => t.url)}`);
    const ws = new WebSocket(target.webSocketDebuggerUrl, { perMessageDeflate: false });
    await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
    return new Page(ws);
  }

  // Evaluates an expression in the page (promises awaited) and returns its JSON value.
  async eval(expression) {
    const id = this.nextId++;
    this.ws.send(JSON.stringify({ id, method: 'Runtime.evaluate',
      params: { expression, awaitPromise: true, returnByValue: true } }));
    const r = await new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
    if (r.exceptionDetails) {
      throw new Error(`page threw: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
    }
    return r.result.value;
  }

  close() { this.ws.close(); }
}
