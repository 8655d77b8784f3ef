// No recording is lost at its start or when the pages end the program: the real program under
// Xvfb with a sound server, driven over the DevTools protocol.
//   - an output folder that cannot be written is refused at the start, in the recorder view's
//     alert and over the bridge, before any thread, frame folder or WAV file exists;
//   - a name that is already used in the output folder is not written over;
//   - an exit and a restart requested by the pages during a recording leave a complete file.
//   node recording_guard_e2e.mjs <path of the zelvio program>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { App, invoke, invokeOk as ok } from '../e2e/app.mjs';
import { Page } from '../e2e/cdp.mjs';
import * as rig from '../e2e/rig.mjs';

const program = process.argv[2];
const dir = rig.makeTempDir('zelvio-guard-e2e-');
const home = path.join(dir, 'home');
const config = path.join(dir, 'config');
const tmp = path.join(dir, 'tmp');
const out = path.join(dir, 'recordings');
for (const d of [home, config, tmp, out]) fs.mkdirSync(d, { recursive: true });
const EARLIER = 'an earlier recording';

let env;

// Requests that end the program are not answered once it has gone.
function request(page, cmd, args = {}) {
  page.eval(`window.__ZELVIO_INTERNALS__.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)})`)
    .catch(() => {});
}

async function saveSettings(page, changes) {
  const settings = await ok(page, 'get_config');
  Object.assign(settings, changes);
  await ok(page, 'save_config', { config: settings });
}

function recordingThreads(pid) {
  return fs.readdirSync(`/proc/${pid}/task`).map((task) => {
    try { return fs.readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim(); } catch { return ''; }
  }).filter((name) => name === 'zelvio-capture' || name === 'zelvio-audio').sort();
}

function tempFiles() {
  return fs.readdirSync(tmp, { recursive: true }).map(String)
    .filter((f) => f.endsWith('.bmp') || f.endsWith('.wav') || f.split(path.sep).includes('frames'));
}

const recordings = () => fs.readdirSync(out).filter((f) => f.endsWith('.mp4')).sort();
const earlierFiles = () => recordings()
  .filter((f) => fs.readFileSync(path.join(out, f), 'utf8').startsWith(EARLIER));

function assertComplete(file) {
  const probe = rig.ffprobe(file);
  const types = probe.streams.map((s) => s.codec_type).sort();
  assert.deepEqual(types, ['audio', 'video'], `${file}: ${types}`);
  assert.ok(Number(probe.format.duration) >= 1, `${file} lasts ${probe.format.duration} s`);
}

// The recording's name from its UTC start second, as the program makes it.
function nameAt(ms) {
  const d = new Date(ms);
  const p = (n) => String(n).padStart(2, '0');
  return `录屏_${d.getUTCFullYear()}${p(d.getUTCMonth() + 1)}${p(d.getUTCDate())}_`
    + `${p(d.getUTCHours())}${p(d.getUTCMinutes())}${p(d.getUTCSeconds())}`;
}

function newRecordings(before) {
  return recordings().filter((f) => !before.includes(f));
}

// The lines of the log that show the recording was finished before the program went.
function assertFinishedBeforeExit(app) {
  const lines = app.log().split('\n');
  const quitAt = lines.findIndex((l) => l.includes('Kavrel退出'));
  assert.ok(quitAt > 0, 'no "Kavrel退出" line');
  const startAt = lines.findLastIndex((l, i) => i < quitAt && l.includes('开始录制: mode='));
  const stopAt = lines.findIndex((l, i) => i > startAt && l.includes('停止录制'));
  const encodedAt = lines.findLastIndex((l, i) => i < quitAt && l.includes('分段编码完成'));
  const mergedAt = lines.findLastIndex((l, i) => i < quitAt && l.includes('音频合并完成'));
  assert.ok(startAt >= 0 && stopAt > startAt && encodedAt > stopAt && mergedAt > encodedAt,
    'the recording was not finished first');
}

async function refusedStart() {
  const first = new App(dir, env);
  await first.start(program);
  await saveSettings(first.page, { output_dir: '/proc/zelvio-out', fps: 10,
    record_system_audio: true, record_microphone: false });
  request(first.page, 'plugin:process|exit', { code: 0 });
  assert.equal((await first.waitExit()).code, 0);

  // The recorder view takes the folder from the settings it loaded.
  const app = new App(dir, env);
  await app.start(program);
  rig.log('the recorder view alerts the refused start and stays ready');
  await app.click('开始录制');
  const alert = await app.waitAlert('开始录制失败: ', 30000);
  assert.match(alert, /^开始录制失败: 无法创建保存目录 \/proc\/zelvio-out: \S/);
  assert.equal((await app.hostStatus()).isRecording, false);
  assert.ok(await app.ui(`has('开始录制')`), 'the view left its ready state');

  rig.log('over the bridge: refused at once, nothing started or written');
  for (const [folder, error] of [['/proc/zelvio-out', '无法创建保存目录 /proc/zelvio-out: '],
    ['/proc', '无法写入保存目录 /proc: ']]) {
    await saveSettings(app.page, { output_dir: folder });
    const t0 = Date.now();
    const r = await invoke(app.page, 'start_recording');
    rig.log(`refused in ${Date.now() - t0} ms: ${r.error}`);
    assert.equal(r.ok, false);
    assert.ok(r.error.startsWith(error) && r.error.length > error.length, r.error);
    assert.deepEqual(recordingThreads(app.child.pid), []);
    assert.deepEqual(tempFiles(), []);
    assert.equal((await app.hostStatus()).isRecording, false);
  }
  assert.ok(!app.log().includes('开始录制: mode='), 'a refused start began a recording');
  return app;
}

async function startsIntoTakenNames(app) {
  rig.log('a good folder afterwards records; names already used are not written over');
  await saveSettings(app.page, { output_dir: out });
  // Files of earlier recordings under every name the next minutes would give.
  const now = Date.now();
  for (let s = 0; s < 180; s += 1) {
    fs.writeFileSync(path.join(out, `${nameAt(now + s * 1000)}.mp4`), EARLIER);
  }
  const files = [];
  for (let i = 0; i < 2; i += 1) {
    const startedAt = Date.now();
    await ok(app.page, 'start_recording');
    if (i === 0) {
      assert.deepEqual(recordingThreads(app.child.pid), ['zelvio-audio', 'zelvio-capture']);
    }
    await rig.sleep(2000);
    const file = await ok(app.page, 'stop_recording');
    assert.equal(path.dirname(file), out);
    assert.match(path.basename(file), /^录屏_\d{8}_\d{6}_[23]\.mp4$/);
    assert.ok([nameAt(startedAt), nameAt(startedAt + 1000)]
      .some((base) => path.basename(file).startsWith(`${base}_`)), file);
    files.push(file);
  }
  assert.notEqual(files[0], files[1]);
  files.forEach(assertComplete);
  assert.equal(earlierFiles().length, 180, 'an earlier file was written over');
  assert.equal(recordings().length, 182);
}

async function exitDuringRecording(app) {
  rig.log('an exit requested by the page during a recording finishes the file first');
  const before = recordings();
  await ok(app.page, 'start_recording');
  await rig.sleep(2000);
  request(app.page, 'plugin:process|exit', { code: 0 });
  assert.equal((await app.waitExit()).code, 0);
  const made = newRecordings(before);
  assert.equal(made.length, 1, `new files: ${made}`);
  assertComplete(path.join(out, made[0]));
  assertFinishedBeforeExit(app);
}

const marked = () => rig.markedPrograms(program, dir);

async function restartDuringRecording() {
  rig.log('a restart requested by the page during a recording finishes the file first');
  const app = new App(dir, env);
  await app.start(program);
  const before = recordings();
  await ok(app.page, 'start_recording');
  await rig.sleep(2000);
  request(app.page, 'plugin:process|restart');
  assert.equal((await app.waitExit()).code, 0);
  const made = newRecordings(before);
  assert.equal(made.length, 1, `new files: ${made}`);
  assertComplete(path.join(out, made[0]));
  assertFinishedBeforeExit(app);

  // The new instance writes into the same log; it comes up idle and is ended again.
  await rig.waitFor('the new instance', () => app.log().split('Kavrel Zelvio 启动').length === 3,
    { timeoutMs: 60000 });
  const again = await rig.waitFor('the new instance\'s page', async () => {
    const page = await Page.connect(app.port,
      ({ url }) => url.includes('index.html') && !url.includes('#annotation'));
    if (!(await page.eval('!!window.__ZELVIO_INTERNALS__'))) { page.close(); return null; }
    return page;
  }, { timeoutMs: 60000 });
  assert.equal((await ok(again, 'get_recording_status')).isRecording, false);
  request(again, 'plugin:process|exit', { code: 0 });
  await rig.waitFor('the new instance to end', () => marked().length === 0, { timeoutMs: 30000 });
  again.close();
}

async function main() {
  const { display } = await rig.startXvfb(640, 480);
  env = {
    ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: config, TMPDIR: tmp,
    NO_COLOR: '1', QT_QPA_PLATFORM: 'xcb', ZELVIO_TEST_MARK: dir,
  };
  delete env.ZELVIO_LOG;
  const pulse = await rig.startPulse(dir);
  env.PULSE_SERVER = pulse.server;

  const app = await refusedStart();
  await startsIntoTakenNames(app);
  await exitDuringRecording(app);
  await restartDuringRecording();
}

await rig.runTest(main, dir, {
  isLog: (name) => name.endsWith('.log'),
  cleanUp: () => {
    for (const pid of marked()) {
      try { process.kill(pid, 'SIGKILL'); } catch {}
    }
  },
});
