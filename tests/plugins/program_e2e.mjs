// The real program under Xvfb with a real tray host: global hotkeys pressed by xdotool, the
// tray icon clicked, its menu driven by the keyboard, the pages' plug-in requests and their
// grants, all observed over the DevTools protocol and in the program's log.
//   node program_e2e.mjs <path of the zelvio program>
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { Page } from '../e2e/cdp.mjs';
import {
  ffprobe, freePort, log, makeTempDir, markedPrograms, run, runTest, sleep, startTrayHost,
  startXvfb, stopProcess, track, waitFor,
} from '../e2e/rig.mjs';

const program = process.argv[2];
const root = makeTempDir('zelvio-hotkeys-e2e-');
const home = path.join(root, 'home');
const out = path.join(root, 'recordings');
fs.mkdirSync(path.join(home, 'tmp'), { recursive: true });
fs.mkdirSync(out, { recursive: true });
const configFile = path.join(home, '.config', 'zelvio', 'config.json');
const dataDir = path.join(home, '.local', 'share', 'com.qvtd.zelvio');

let display;
let env;

function strip(text) {
  // eslint-disable-next-line no-control-regex
  return text.replace(/\x1b\[[0-9;]*m/g, '');
}

// One run of the program, with its own log files and DevTools port.
class Program {
  constructor(name) {
    this.name = name;
    this.stdout = path.join(root, `${name}.out.log`);
    this.stderr = path.join(root, `${name}.err.log`);
  }

  async start() {
    this.port = await freePort();
    this.child = track(spawn(program, [], {
      env: { ...env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.port}` },
      stdio: ['ignore', fs.openSync(this.stdout, 'w'), fs.openSync(this.stderr, 'w')],
    }));
    this.exited = new Promise((resolve) => this.child.once('exit', (code) => resolve(code)));
    await waitFor(`${this.name} to register its hotkeys`,
      () => this.log().includes('全局快捷键已注册'), { timeoutMs: 60000 });
    this.page = await waitFor(`${this.name}'s main page`, async () => {
      const page = await Page.connect(this.port,
        ({ url }) => url.includes('index.html') && !url.includes('#annotation'));
      const ready = await page.eval('!!window.__ZELVIO_INTERNALS__');
      if (!ready) { page.close(); return null; }
      return page;
    }, { timeoutMs: 60000 });
  }

  log() {
    return fs.existsSync(this.stdout) ? strip(fs.readFileSync(this.stdout, 'utf8')) : '';
  }

  lines() {
    return this.log().split('\n').filter((l) => l.length > 0);
  }

  // Resolves with {ok, value} or {ok: false, error}, whatever the command answers.
  async invoke(cmd, args = {}) {
    return this.page.eval(`window.__ZELVIO_INTERNALS__.invoke(${JSON.stringify(cmd)},
      ${JSON.stringify(args)}).then((value) => ({ ok: true, value }),
      (error) => ({ ok: false, error: String(error) }))`);
  }

  async ok(cmd, args = {}) {
    const r = await this.invoke(cmd, args);
    assert.ok(r.ok, `${cmd} failed: ${r.error}`);
    return r.value;
  }

  status() {
    return this.ok('get_recording_status');
  }

  async stop() {
    if (this.page) this.page.close();
    await stopProcess(this.child);
  }
}

function key(combo) {
  const r = run('xdotool', ['key', combo], { env });
  assert.equal(r.status, 0, r.stderr);
}

function mp4s() {
  return fs.readdirSync(out).filter((f) => f.endsWith('.mp4')).sort();
}

function assertVideo(file) {
  const probe = ffprobe(path.join(out, file));
  assert.ok(probe.streams.some((s) => s.codec_type === 'video'), `${file} has no video stream`);
}

// The tray host docks the icon at its left end.
async function clickTray(button) {
  const r = run('xdotool', ['mousemove', '16', '16', 'click', String(button)], { env });
  assert.equal(r.status, 0, r.stderr);
  await sleep(600);
}

async function trayMenu(downPresses) {
  await clickTray(3);
  const keys = [...Array(downPresses).fill('Down'), 'Return'];
  const r = run('xdotool', ['key', '--delay', '100', ...keys], { env });
  assert.equal(r.status, 0, r.stderr);
}

async function recordingSettings(app) {
  const config = await app.ok('get_config');
  Object.assign(config, { output_dir: out, record_system_audio: false, record_microphone: false,
    fps: 10 });
  await app.ok('save_config', { config });
}

async function hotkeysAndTray() {
  const app = new Program('first');
  await app.start();
  assert.ok(app.log().includes('全局快捷键已注册: start=Ctrl+Shift+R, pause=Ctrl+Shift+P'));
  await recordingSettings(app);

  log('start hotkey starts a recording');
  key('ctrl+shift+r');
  await waitFor('recording', async () => (await app.status()).isRecording);
  await sleep(1200);
  log('pause hotkey pauses and resumes it');
  key('ctrl+shift+p');
  await waitFor('paused', async () => (await app.status()).isPaused);
  key('ctrl+shift+p');
  await waitFor('resumed', async () => !(await app.status()).isPaused);
  log('the stop hotkey of the settings is not registered');
  key('ctrl+shift+s');
  await sleep(500);
  assert.equal((await app.status()).isRecording, true);
  log('start hotkey again stops it');
  key('ctrl+shift+r');
  await waitFor('stopped', async () => !(await app.status()).isRecording, { timeoutMs: 60000 });
  await waitFor('the first MP4', () => mp4s().length === 1);
  assertVideo(mp4s()[0]);

  log('a left click on the tray icon brings back the hidden main window');
  await app.ok('plugin:window|hide', { label: 'main' });
  assert.equal(await app.ok('plugin:window|is_visible', { label: 'main' }), false);
  await clickTray(1);
  await waitFor('main visible', () => app.ok('plugin:window|is_visible', { label: 'main' }));
  log('a right click opens the menu and shows no window');
  await app.ok('plugin:window|hide', { label: 'main' });
  await clickTray(3);
  assert.equal(await app.ok('plugin:window|is_visible', { label: 'main' }), false);
  run('xdotool', ['key', 'Escape'], { env });
  await sleep(300);
  log('"显示主窗口" shows it');
  await trayMenu(1);
  await waitFor('main visible', () => app.ok('plugin:window|is_visible', { label: 'main' }));

  log('"开始录制" starts a recording; "退出" finishes it and ends the program');
  await trayMenu(2);
  await waitFor('recording from the tray', async () => (await app.status()).isRecording);
  await sleep(1500);
  await trayMenu(3);
  const code = await Promise.race([app.exited, sleep(60000).then(() => 'timeout')]);
  assert.equal(code, 0, `exit status ${code}`);
  const lines = app.lines();
  const at = (text) => lines.findIndex((l) => l.includes(text));
  const quitAt = at('Kavrel退出');
  assert.ok(quitAt > 0, 'no "Kavrel退出" line');
  assert.ok(lines[quitAt].includes(' INFO zelvio_lib: Kavrel退出'), lines[quitAt]);
  assert.ok(lines[quitAt + 1].includes(' INFO zelvio_lib::shortcuts: 全局快捷键已注销'),
    lines[quitAt + 1]);
  const encodedAt = lines.findLastIndex((l) => l.includes('分段编码完成'));
  assert.ok(encodedAt > 0 && encodedAt < quitAt, 'the running recording was not finished first');
  assert.equal(mp4s().length, 2);
  mp4s().forEach(assertVideo);
}

async function unparsableStartHotkey() {
  // A start hotkey with a key that does not exist; the pause hotkey stays as it was.
  const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
  config.hotkey_start = 'Ctrl+Shift+Foo';
  fs.writeFileSync(configFile, JSON.stringify(config, null, 2));

  // This run is another X client taking the combinations the first one had: they are free.
  const app = new Program('second');
  await app.start();
  assert.ok(app.log().includes('全局快捷键已注册: start=Ctrl+Shift+Foo, pause=Ctrl+Shift+P'),
    app.log());
  log('Ctrl+Shift+R does nothing now');
  key('ctrl+shift+r');
  await sleep(1500);
  assert.equal((await app.status()).isRecording, false);
  log('the pause hotkey still works');
  await app.ok('start_recording');
  await waitFor('recording', async () => (await app.status()).isRecording);
  key('ctrl+shift+p');
  await waitFor('paused', async () => (await app.status()).isPaused);
  await app.ok('stop_recording');
  await app.stop();
}

async function pluginRequests() {
  const app = new Program('third');
  await app.start();
  log('identity queries');
  assert.equal(await app.ok('plugin:app|version'), '1.0.3');
  assert.equal(await app.ok('plugin:app|name'), 'Kavrel Zelvio');
  assert.equal(await app.ok('plugin:app|identifier'), 'com.qvtd.zelvio');

  log('window requests of the grant, from the main window to the annotation window');
  assert.equal(await app.ok('plugin:window|is_visible', { label: 'annotation' }), false);
  // Past the grant, the translucent window is refused: this screen has no compositing manager.
  const shown = await app.invoke('plugin:window|show', { label: 'annotation' });
  assert.match(shown.error ?? '', /合成管理器/, `show answered ${JSON.stringify(shown)}`);
  assert.equal(await app.ok('plugin:window|is_visible', { label: 'annotation' }), false);
  await app.ok('plugin:window|hide', { label: 'annotation' });
  assert.equal(typeof (await app.ok('plugin:window|scale_factor')), 'number');

  log('requests outside the grant are refused');
  for (const [cmd, args] of [['plugin:window|close', {}], ['plugin:window|set_size', {}],
    ['plugin:global-shortcut|register', { shortcuts: ['Ctrl+Q'] }],
    ['plugin:global-shortcut|unregister_all', {}]]) {
    const r = await app.invoke(cmd, args);
    assert.equal(r.ok, false, `${cmd} was allowed`);
  }

  log('file access inside the scope only');
  const inside = path.join(dataDir, 'note.txt');
  fs.mkdirSync(dataDir, { recursive: true });
  await app.ok('plugin:fs|write_file', { path: inside, data: [104, 105] });
  assert.equal(await app.ok('plugin:fs|read_text_file', { path: inside }), 'hi');
  for (const outside of [path.join(dataDir, 'webview', 'Cookies'), path.join(home, 'secret.txt'),
    path.join(dataDir, '..', '..', 'escape.txt')]) {
    const r = await app.invoke('plugin:fs|write_file', { path: outside, data: [1] });
    assert.equal(r.ok, false, `${outside} was writable`);
    assert.equal(fs.existsSync(outside), false);
  }

  log('URL opener: web and mail addresses go to the system handler, file: never');
  const opened = path.join(root, 'opened.txt');
  for (const url of ['https://www.example.com/products/zelvio/help/', 'mailto:support@example.com']) {
    assert.equal((await app.invoke('plugin:opener|open_url', { url })).ok, true, url);
  }
  const refused = await app.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' });
  assert.equal(refused.ok, false);
  await waitFor('the handler to record two addresses',
    () => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8').trim().split('\n').length === 2);
  assert.deepEqual(fs.readFileSync(opened, 'utf8').trim().split('\n'),
    ['https://www.example.com/products/zelvio/help/', 'mailto:support@example.com']);

  log('nothing is installed without an update found by a check');
  const install = await app.invoke('plugin:updater|download_and_install');
  assert.equal(install.ok, false);
  assert.ok(install.error.length > 0);

  log('the folder dialog answers the chosen folder, or null when cancelled');
  for (const [keys, expected] of [['Return', out], ['Escape', null]]) {
    await app.page.eval(`window.__choice = window.__ZELVIO_INTERNALS__.invoke('plugin:dialog|open',
      { options: { directory: true, multiple: false, title: '选择文件夹', defaultPath: ${JSON.stringify(out)} } });
      true`);
    await waitFor('the dialog', () => run('xdotool', ['search', '--onlyvisible', '--name', '选择文件夹'],
      { env }).status === 0);
    await sleep(500);
    run('xdotool', ['key', keys], { env });
    assert.equal(await app.page.eval('window.__choice'), expected);
  }

  log('process exit ends the program with the given status');
  // The page never hears back: the program is gone before the answer would arrive.
  app.invoke('plugin:process|exit', { code: 3 }).catch(() => {});
  const code = await Promise.race([app.exited, sleep(30000).then(() => 'timeout')]);
  assert.equal(code, 3);
}

const marked = () => markedPrograms(program, root);

async function restart() {
  const app = new Program('fourth');
  await app.start();
  const port = app.port;
  log('restart ends the program and starts it again');
  app.invoke('plugin:process|restart').catch(() => {});
  const code = await Promise.race([app.exited, sleep(30000).then(() => 'timeout')]);
  assert.equal(code, 0);
  await waitFor('the new instance to start', () =>
    app.lines().filter((l) => l.includes('Kavrel Zelvio 启动')).length === 2, { timeoutMs: 60000 });
  await waitFor('the new instance to register its hotkeys', () =>
    app.lines().filter((l) => l.includes('全局快捷键已注册')).length === 2, { timeoutMs: 60000 });
  const lines = app.lines();
  const quitAt = lines.findIndex((l) => l.includes('Kavrel退出'));
  assert.ok(quitAt > 0 && lines[quitAt + 1].includes('全局快捷键已注销'));
  const again = await waitFor('the new instance\'s page', async () => {
    const page = await Page.connect(port, ({ url }) => url.includes('index.html') && !url.includes('#annotation'));
    if (!(await page.eval('!!window.__ZELVIO_INTERNALS__'))) { page.close(); return null; }
    return page;
  }, { timeoutMs: 60000 });
  // The new instance holds the hotkeys again.
  const status = () => again.eval(`window.__ZELVIO_INTERNALS__.invoke('get_recording_status')`);
  await again.eval(`window.__ZELVIO_INTERNALS__.invoke('start_recording')`);
  key('ctrl+shift+p');
  await waitFor('paused in the new instance', async () => (await status()).isPaused);
  await again.eval(`window.__ZELVIO_INTERNALS__.invoke('stop_recording')`);
  again.eval(`window.__ZELVIO_INTERNALS__.invoke('plugin:process|exit', { code: 0 })`).catch(() => {});
  await waitFor('the new instance to end', () => marked().length === 0, { timeoutMs: 30000 });
  again.close();
}

async function main() {
  ({ display } = await startXvfb(1280, 800));
  // A stand-in for the desktop's URL handler that writes down what it is given.
  const bin = path.join(root, 'bin');
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, 'xdg-open'),
    `#!/bin/sh\nprintf '%s\\n' "$1" >> '${path.join(root, 'opened.txt')}'\n`, { mode: 0o755 });
  env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    TMPDIR: path.join(home, 'tmp'),
    PATH: `${bin}:${process.env.PATH}`,
    NO_COLOR: '1',
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QT_QPA_PLATFORM: 'xcb',
    ZELVIO_TEST_MARK: root,
  };
  delete env.ZELVIO_LOG;
  delete env.XDG_CURRENT_DESKTOP;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  await startTrayHost(env);
  await hotkeysAndTray();
  await unparsableStartHotkey();
  await pluginRequests();
  await restart();
}

await runTest(main, root, {
  isLog: (name) => name.endsWith('.log'),
  cleanUp: () => {
    for (const pid of marked()) {
      try { process.kill(pid, 'SIGKILL'); } catch {}
    }
  },
});
