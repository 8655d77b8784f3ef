// The whole road of recordings through the real program: the recorder view, the GIF export, the
// upload, the settings view, a restart, the tray menu, the hotkeys and the quit.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { App } from './app.mjs';
import * as rig from './rig.mjs';

const binary = process.env.ZELVIO_BIN ?? path.resolve('build/zelvio');
const dir = rig.makeTempDir('zelvio-e2e-');
const home = path.join(dir, 'home');
const config = path.join(dir, 'config');
const tmp = path.join(dir, 'tmp');
for (const d of [home, config, tmp]) fs.mkdirSync(d, { recursive: true });

const mp4sIn = (folder) => (fs.existsSync(folder) ? fs.readdirSync(folder) : [])
  .filter((f) => f.endsWith('.mp4')).map((f) => path.join(folder, f));
const streams = (probe, type) => probe.streams.filter((s) => s.codec_type === type);

async function trayMenu(display, env, downs) {
  // The tray host sits at the top-left corner; its first icon is ours.
  const x = (...a) => rig.run('xdotool', a, { env: { ...env, DISPLAY: display } });
  x('mousemove', '14', '16');
  x('click', '3');
  await rig.sleep(600);
  for (let i = 0; i < downs; i += 1) x('key', 'Down');
  x('key', 'Return');
}

async function main() {
  const { display } = await rig.startXvfb(1920, 1080);
  const env = {
    ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: config, TMPDIR: tmp,
    NO_COLOR: '1',
  };
  delete env.ZELVIO_LOG;
  const tray = await rig.startTrayHost(env);
  const pulse = await rig.startPulse(dir);
  env.PULSE_SERVER = pulse.server;
  const upload = await rig.startUploadServer();
  const key = (combo) => rig.run('xdotool', ['key', combo], { env });

  const app = new App(dir, env);
  await app.start(binary);
  const configFile = path.join(config, 'zelvio', 'config.json');
  assert.ok(fs.existsSync(configFile), 'the first start writes the settings file');
  const firstOutput = path.join(home, 'Desktop', 'Kavrel');

  rig.log('recorder view: 60 FPS, H.265, start, pause, resume, stop');
  assert.equal(await app.set('帧率', '60'), '60');
  assert.equal(await app.set('编码器', 'h265'), 'h265');
  const t0 = Date.now();
  await app.click('开始录制');
  await app.waitStatus('录制中');
  await rig.sleep(3000);
  const tPause = Date.now();
  await app.click('暂停');
  await app.waitStatus('已暂停');
  await rig.sleep(1500);
  const tResume = Date.now();
  await app.click('恢复');
  await app.waitStatus('录制中');
  await rig.sleep(3000);
  const tStop = Date.now();
  await app.click('停止');
  await rig.waitFor('the GIF dialog', () => app.ui(`has('导出 GIF')`), { timeoutMs: 120000 });
  const recorded = (tPause - t0 + tStop - tResume) / 1000;

  const [video] = mp4sIn(firstOutput);
  assert.ok(video, `an MP4 in ${firstOutput}`);
  const probe = rig.ffprobe(video);
  const [v] = streams(probe, 'video');
  assert.equal(v.codec_name, 'hevc');
  assert.equal(`${v.width}x${v.height}`, '1920x1080');
  assert.equal(streams(probe, 'audio').length, 1, 'one audio stream');
  const duration = Number(probe.format.duration);
  rig.log(`recorded ${recorded.toFixed(2)} s of wall-clock, file lasts ${duration.toFixed(2)} s`);
  assert.ok(Math.abs(duration - recorded) <= 0.3, `duration ${duration} vs ${recorded}`);

  rig.log('GIF export');
  await app.click('导出 GIF');
  const gifAlert = await app.waitAlert('GIF 导出完成: ');
  const gif = gifAlert.slice('GIF 导出完成: '.length);
  assert.ok(fs.existsSync(gif), `GIF at ${gif}`);
  assert.equal(streams(rig.ffprobe(gif), 'video')[0].codec_name, 'gif');

  rig.log('upload');
  await app.click('直传');
  await app.set('归档服务器地址', upload.url);
  await app.click('开始直传');
  assert.equal(await app.waitAlert('上传成功: '), '上传成功: stored');
  assert.equal(upload.received.length, 1);
  assert.ok(upload.received[0].body.includes(fs.readFileSync(video)), 'the file bytes arrived');

  rig.log('settings view: segment interval and output folder');
  await app.click('设置', '.nav-item');
  await rig.waitFor('the settings view', () => app.ui(`has('保存设置')`));
  await app.set('分段间隔(分钟)', '7');
  const secondOutput = path.join(home, '录像 二');
  fs.mkdirSync(secondOutput, { recursive: true });
  await app.click('浏览');
  await rig.sleep(1500);
  // The folder dialog takes a typed path like any user would give it.
  rig.typeText(env, secondOutput);
  key('Return');
  await rig.waitFor('the chosen folder', async () => (await app.ui(`value('保存目录')`)) === secondOutput,
    { timeoutMs: 15000 });
  await app.click('保存设置');
  await rig.waitFor('the saved file', () => {
    const saved = JSON.parse(fs.readFileSync(configFile, 'utf8'));
    return saved.segment_interval_min === 7 && saved.output_dir === secondOutput;
  });

  rig.log('tray menu: start and stop');
  assert.ok(tray, 'a tray host runs');
  await trayMenu(display, env, 2);
  await app.waitStatus('录制中');
  await rig.sleep(2000);
  await trayMenu(display, env, 2);
  await rig.waitFor('the tray recording', () => mp4sIn(secondOutput).length === 1, { timeoutMs: 120000 });
  await app.waitStatus('就绪');

  rig.log('hotkeys: start, pause, resume, stop');
  key('ctrl+shift+r');
  await app.waitStatus('录制中');
  await rig.sleep(1500);
  // A hotkey pause sends no event; the view learns it from the host once the frames stop.
  const paused = async (want) => rig.waitFor(`isPaused ${want}`, async () =>
    (await app.hostStatus()).isPaused === want);
  key('ctrl+shift+p');
  await paused(true);
  await app.waitStatus('已暂停');
  await rig.sleep(1000);
  key('ctrl+shift+p');
  await paused(false);
  await app.waitStatus('录制中');
  await rig.sleep(1500);
  key('ctrl+shift+r');
  await rig.waitFor('the hotkey recording', () => mp4sIn(secondOutput).length === 2, { timeoutMs: 120000 });

  rig.log('quit from the tray');
  await trayMenu(display, env, 3);
  const first = await app.waitExit();
  assert.equal(first.code, 0, 'exit status 0');
  const lines = app.logLines().map((l) => l.replace(/^\S+\s+\w+\s+/, ''));
  const quit = lines.indexOf('zelvio_lib: Kavrel退出');
  assert.ok(quit >= 0, 'Kavrel退出 logged');
  assert.ok(lines.slice(quit).some((l) => l.endsWith('全局快捷键已注销')), 'hotkeys unregistered after it');

  rig.log('restart keeps the settings');
  const again = new App(dir, env);
  again.runs = 1;
  await again.start(binary);
  await again.waitLog('配置已加载');
  await again.click('设置', '.nav-item');
  await rig.waitFor('the settings view', () => again.ui(`has('保存设置')`));
  assert.equal(await again.ui(`value('分段间隔(分钟)')`), '7');
  assert.equal(await again.ui(`value('保存目录')`), secondOutput);
  await trayMenu(display, env, 3);
  assert.equal((await again.waitExit()).code, 0);
}

await rig.runTest(main, dir);
