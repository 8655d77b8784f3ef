// The real program under Xvfb with a sound server, driven over the DevTools protocol:
//   - a log-out or shutdown (SIGTERM, SIGHUP) during a recording saves it, then ends the program;
//   - a stop whose frames could not be encoded ends the recording in the view with one alert,
//     the host's, naming the folder that kept them; a clean stop shows none.
//   node stop_notice_e2e.mjs <path of the zelvio program>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import { App, invoke, invokeOk as ok } from '../e2e/app.mjs';
import * as rig from '../e2e/rig.mjs';

const program = process.argv[2];
const dir = rig.makeTempDir('zelvio-stop-e2e-');
const home = path.join(dir, 'home');
const config = path.join(dir, 'config');
const tmp = path.join(dir, 'tmp');
const out = path.join(dir, 'recordings');
const bin = path.join(dir, 'bin');
for (const d of [home, config, tmp, out, bin]) fs.mkdirSync(d, { recursive: true });

let env;

const entries = () => fs.readdirSync(out).sort();

function assertWithSound(file) {
  const streams = rig.ffprobe(file).streams;
  const of = (type) => streams.find((s) => s.codec_type === type);
  assert.ok(of('video') && of('audio'), `${file}: ${streams.map((s) => s.codec_type)}`);
  assert.ok(Math.abs(Number(of('audio').duration) - Number(of('video').duration)) < 0.3,
    `${file}: sound ${of('audio').duration} s, picture ${of('video').duration} s`);
}

async function startApp() {
  const app = new App(dir, env);
  await app.start(program);
  const settings = await ok(app.page, 'get_config');
  Object.assign(settings, { output_dir: out, fps: 15, segment_interval_min: 0,
    record_system_audio: true, record_microphone: false });
  await ok(app.page, 'save_config', { config: settings });
  return app;
}

async function quitSignalsSaveTheRecording() {
  for (const signal of ['SIGTERM', 'SIGHUP']) {
    rig.log(`${signal} during a recording: saved with its sound, then the program ends`);
    const app = await startApp();
    const before = entries();
    await ok(app.page, 'start_recording');
    await rig.sleep(2500);
    process.kill(app.child.pid, signal);
    const { code } = await app.waitExit(120000);
    assert.equal(code, 0);
    const added = entries().filter((f) => !before.includes(f));
    assert.equal(added.length, 1, `new entries: ${added}`);
    assert.match(added[0], /^录屏_\d{8}_\d{6}\.mp4$/);
    assertWithSound(path.join(out, added[0]));
    const lines = app.log().split('\n');
    const at = (text) => lines.findIndex((l) => l.includes(text));
    assert.ok(at(`收到退出信号 ${signal}`) >= 0, `no signal line for ${signal}`);
    assert.ok(at(`收到退出信号 ${signal}`) < at('停止录制'));
    assert.ok(at('音频合并完成') < at('Kavrel退出'));
  }
}

async function oneAlertForAStopThatKeptFrames() {
  // FFmpeg is looked up afresh for every recording: first the real one, then one that
  // refuses every segment encode, as one out of memory would.
  const real = rig.run('sh', ['-c', 'command -v ffmpeg']).stdout.trim();
  env = { ...env, PATH: `${bin}:${process.env.PATH}` };
  const app = await startApp();
  const before = entries();

  rig.log('a clean stop from the view: no alert');
  await ok(app.page, 'start_recording');
  await app.waitStatus('录制中');
  await rig.sleep(1500);
  await app.click('停止');
  await rig.waitFor('the view to be ready', () => app.ui(`has('开始录制')`), { timeoutMs: 60000 });
  await rig.sleep(500);
  assert.deepEqual(await app.ui('alerts()'), []);

  rig.log('a stop whose frames could not be encoded: one alert, the host\'s');
  fs.writeFileSync(path.join(bin, 'ffmpeg'),
    `#!/bin/sh\ncase "$*" in *frame_%06d.bmp*) echo refused >&2; exit 1;; esac\nexec ${real} "$@"\n`,
    { mode: 0o755 });
  const saved = entries();
  await ok(app.page, 'start_recording');
  await app.waitStatus('录制中');
  await rig.sleep(1500);
  await app.click('停止');
  await rig.waitFor('the view to be ready', () => app.ui(`has('开始录制')`), { timeoutMs: 60000 });
  await rig.sleep(1000);
  const alerts = await app.ui('alerts()');
  assert.equal(alerts.length, 1, JSON.stringify(alerts));
  const frames = /未能编码的帧文件保留在: (\S+)/.exec(alerts[0])?.[1];
  assert.ok(frames && fs.existsSync(path.join(frames, 'frame_000000.bmp')), alerts[0]);
  assert.match(alerts[0], /已保存的文件: 无/);
  assert.equal((await app.hostStatus()).isRecording, false);
  // No file, complete or not, under any name.
  assert.deepEqual(entries(), saved);
  assert.ok(before.length < saved.length);
  app.page.eval(`window.__ZELVIO_INTERNALS__.invoke('plugin:process|exit', { code: 0 })`)
    .catch(() => {});
  await app.waitExit();
}

async function main() {
  const { display } = await rig.startXvfb(640, 480);
  env = {
    ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: config, TMPDIR: tmp,
    NO_COLOR: '1', QT_QPA_PLATFORM: 'xcb',
  };
  delete env.ZELVIO_LOG;
  const pulse = await rig.startPulse(dir);
  env.PULSE_SERVER = pulse.server;

  await quitSignalsSaveTheRecording();
  await oneAlertForAStopThatKeptFrames();
}

await rig.runTest(main, dir);
