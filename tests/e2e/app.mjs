// Starts the real program with remote debugging on loopback and drives its pages like a user.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { Page, listTargets } from './cdp.mjs';
import * as rig from './rig.mjs';

// Installed into each page: find controls by the texts a user reads, and keep the alerts
// instead of blocking the page on a modal box.
const PAGE_HELPERS = `(() => {
  if (window.__e2e) return true;
  window.__alerts = [];
  window.alert = (m) => { window.__alerts.push(String(m)); };
  const visible = (e) => !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length);
  const byText = (selector, text) => [...document.querySelectorAll(selector)]
    .filter(visible).find((e) => e.textContent.trim() === text);
  const field = (label) => {
    const l = byText('.field-label, label, span', label);
    if (!l) throw new Error('no field labelled ' + label);
    const box = l.closest('.field') || l.parentElement;
    const c = box.querySelector('select, input, textarea');
    if (!c) throw new Error('no control in field ' + label);
    return c;
  };
  window.__e2e = {
    text: () => document.body.innerText,
    has: (text, selector = 'button') => !!byText(selector, text),
    click(text, selector = 'button') {
      const e = byText(selector, text);
      if (!e) throw new Error('nothing to click reads ' + text);
      if (e.disabled) throw new Error(text + ' is disabled');
      e.click();
      return true;
    },
    set(label, value) {
      const c = field(label);
      c.value = String(value);
      c.dispatchEvent(new Event(c.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
      c.dispatchEvent(new Event('change', { bubbles: true }));
      return c.value;
    },
    value: (label) => field(label).value,
    alerts: () => window.__alerts.slice(),
  };
  return true;
})()`;

// A host command from the page, as the web UI sends it: its answer or its error, never thrown.
export function invoke(page, cmd, args = {}) {
  return page.eval(`window.__ZELVIO_INTERNALS__.invoke(${JSON.stringify(cmd)},
    ${JSON.stringify(args)}).then((value) => ({ ok: true, value }),
    (error) => ({ ok: false, error: String(error) }))`);
}

// The answer of a command that must succeed.
export async function invokeOk(page, cmd, args = {}) {
  const r = await invoke(page, cmd, args);
  assert.ok(r.ok, `${cmd} failed: ${r.error}`);
  return r.value;
}

export class App {
  constructor(dir, env) {
    this.dir = dir;
    this.env = env;
    this.runs = 0;
  }

  async start(binary) {
    this.runs += 1;
    this.port = await rig.freePort();
    this.logFile = path.join(this.dir, `app-${this.runs}.log`);
    const out = fs.openSync(this.logFile, 'w');
    const env = { ...this.env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.port}` };
    if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
    this.child = rig.track(spawn(binary, [], { env, stdio: ['ignore', out, out] }), 'zelvio');
    fs.closeSync(out);
    this.exit = new Promise((resolve) => this.child.once('exit', (code, signal) => resolve({ code, signal })));
    await rig.waitFor('the main page', async () => (await listTargets(this.port))
      .some((t) => t.type === 'page' && t.url.endsWith('index.html')), { timeoutMs: 60000 });
    this.page = await Page.connect(this.port, (t) => t.url.endsWith('index.html'));
    await rig.waitFor('the recorder view', async () => {
      await this.page.eval(PAGE_HELPERS);
      return this.page.eval(`window.__e2e.has('开始录制') || window.__e2e.has('停止')`);
    });
    await this.waitLog('Kavrel Zelvio 启动');
    return this;
  }

  log() { return fs.existsSync(this.logFile) ? fs.readFileSync(this.logFile, 'utf8') : ''; }

  logLines() {
    return this.log().split('\n').filter((l) => / (INFO|WARN|ERROR) zelvio_lib/.test(l));
  }

  waitLog(text, timeoutMs = 30000) {
    return rig.waitFor(`log line "${text}"`, () => this.log().includes(text), { timeoutMs });
  }

  ui(call) { return this.page.eval(`window.__e2e.${call}`); }

  click(text, selector) {
    return this.ui(`click(${JSON.stringify(text)}${selector ? `, ${JSON.stringify(selector)}` : ''})`);
  }

  set(label, value) { return this.ui(`set(${JSON.stringify(label)}, ${JSON.stringify(value)})`); }

  async waitAlert(prefix, timeoutMs = 120000) {
    return rig.waitFor(`an alert starting "${prefix}"`, async () => {
      const alerts = await this.ui('alerts()');
      return alerts.find((a) => a.startsWith(prefix));
    }, { timeoutMs });
  }

  // The host's own view of the recording, through the page's bridge.
  hostStatus() {
    return this.page.eval(`window.__ZELVIO_INTERNALS__.invoke('get_recording_status', {})`);
  }

  status() { return this.page.eval(`document.querySelector('.status-text')?.textContent ?? ''`); }

  async waitStatus(text, timeoutMs = 30000) {
    return rig.waitFor(`status "${text}"`, async () => (await this.status()).includes(text), { timeoutMs });
  }

  async waitExit(timeoutMs = 60000) {
    const timer = rig.sleep(timeoutMs).then(() => { throw new Error('the program did not exit'); });
    const r = await Promise.race([this.exit, timer]);
    this.page?.close();
    return r;
  }
}
