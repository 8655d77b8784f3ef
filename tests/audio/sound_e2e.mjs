// The recording's sound through the real program, driven like a user from the recorder view:
//   - a 32-bit input device (a null sink of format s32le whose monitor is the default source)
//     records the tone played into it;
//   - a sound server that goes away during a recording: the user is told once that the sound
//     stopped, and the recording goes on;
//   - without a sound server the user is told that no sound is recorded, and the recording
//     still gives its video.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { App } from '../e2e/app.mjs';
import * as rig from '../e2e/rig.mjs';

const binary = process.env.ZELVIO_BIN ?? path.resolve('build/zelvio');
const dir = rig.makeTempDir('zelvio-e2e-sound-');
const home = path.join(dir, 'home');
const config = path.join(dir, 'config');
const tmp = path.join(dir, 'tmp');
for (const d of [home, config, tmp]) fs.mkdirSync(d, { recursive: true });
const output = path.join(home, 'Desktop', 'Kavrel');
const TONE_HZ = 1000;

const mp4s = () => (fs.existsSync(output) ? fs.readdirSync(output) : [])
  .filter((f) => f.endsWith('.mp4')).sort().map((f) => path.join(output, f));

// The file's sound as mono 16-bit samples at 8 kHz.
function soundOf(file) {
  const r = rig.run('ffmpeg', ['-v', 'error', '-i', file, '-vn', '-ac', '1', '-ar', '8000',
    '-f', 's16le', '-'], { encoding: 'buffer', maxBuffer: 1 << 28 });
  assert.equal(r.status, 0, `ffmpeg could not read the sound of ${file}`);
  const b = r.stdout;
  return Array.from({ length: b.length >> 1 }, (_, i) => b.readInt16LE(2 * i));
}

// Loudness (RMS, of full scale) and pitch (by zero crossings, Hz) where the sound is not silent.
function measure(samples) {
  const loud = samples.filter((s) => Math.abs(s) > 300);
  const rms = Math.sqrt(samples.reduce((a, s) => a + s * s, 0) / Math.max(samples.length, 1)) / 32768;
  const first = samples.findIndex((s) => Math.abs(s) > 300);
  const last = samples.findLastIndex((s) => Math.abs(s) > 300);
  let crossings = 0;
  for (let i = first + 1; first >= 0 && i <= last; i += 1) {
    if ((samples[i - 1] < 0) !== (samples[i] < 0)) crossings += 1;
  }
  const hz = first >= 0 && last > first ? crossings / 2 / ((last - first) / 8000) : 0;
  return { rms, hz, loudShare: loud.length / Math.max(samples.length, 1) };
}

async function record(app, seconds) {
  const before = mp4s();
  await app.click('开始录制');
  await app.waitStatus('录制中');
  await rig.sleep(seconds * 1000);
  await app.click('停止');
  await rig.waitFor('the GIF dialog', () => app.ui(`has('导出 GIF')`), { timeoutMs: 120000 });
  await app.click('取消');
  const made = mp4s().filter((f) => !before.includes(f));
  assert.equal(made.length, 1, `one new recording, found ${made.length}`);
  return made[0];
}

async function main() {
  const { display } = await rig.startXvfb(1280, 720);
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: config, TMPDIR: tmp,
    NO_COLOR: '1' };
  delete env.ZELVIO_LOG;
  const failures = [];
  const check = (ok, what) => { if (!ok) failures.push(what); };

  rig.log('a 32-bit input device');
  const pulse = await rig.startPulse(dir);
  const pactl = (...a) => rig.run('pactl', [`--server=${pulse.server}`, ...a]);
  assert.equal(pactl('load-module', 'module-null-sink', 'sink_name=zelvio_s32', 'format=s32le',
    'rate=48000', 'channels=2').status, 0);
  assert.equal(pactl('set-default-source', 'zelvio_s32.monitor').status, 0);
  assert.equal(pactl('load-module', 'module-sine', 'sink=zelvio_s32', `frequency=${TONE_HZ}`).status, 0);
  rig.track(spawn('pacat', [`--server=${pulse.server}`, '--playback', '--latency-msec=20',
    '--raw', '--format=s32le', '--rate=48000', '--channels=2', '--device=zelvio_s32', '/dev/zero'],
    { stdio: 'ignore' }), 'pacat');
  // As the rig's own sink: a fresh null sink renders in large blocks until a client asks for
  // less; wait until its monitor delivers the tone.
  await rig.waitFor('the 32-bit monitor to deliver the tone', () => rig.run('timeout', ['0.3', 'parec',
    `--server=${pulse.server}`, '--raw', '--latency-msec=20', '--device=zelvio_s32.monitor'],
  { encoding: 'buffer' }).stdout.some((b) => b !== 0), { timeoutMs: 10000 });
  const withServer = new App(dir, { ...env, PULSE_SERVER: pulse.server });
  await withServer.start(binary);
  const toneFile = await record(withServer, 4);
  const tone = measure(soundOf(toneFile));
  rig.log(`32-bit input: rms ${tone.rms.toFixed(4)}, pitch ${tone.hz.toFixed(1)} Hz, `
    + `loud ${(tone.loudShare * 100).toFixed(0)}% of the file`);
  check(tone.rms > 0.05, `the recording from the 32-bit device is silent (rms ${tone.rms})`);
  check(Math.abs(tone.hz - TONE_HZ) < TONE_HZ * 0.02, `the tone is at ${tone.hz} Hz, not ${TONE_HZ}`);
  check(tone.loudShare > 0.5, `the tone fills ${tone.loudShare} of the file`);
  const toneAlerts = await withServer.ui('alerts()');
  check(!toneAlerts.some((a) => a.startsWith('未录制声音')), `alerts: ${toneAlerts}`);

  rig.log('the sound server goes away during a recording');
  const beforeCut = mp4s();
  await withServer.click('开始录制');
  await withServer.waitStatus('录制中');
  await rig.sleep(1500);
  // Unloading the protocol cuts every client off.
  pactl('unload-module', 'module-native-protocol-unix');
  let cut = null;
  try {
    cut = await withServer.waitAlert('声音录制中断（此后没有声音）: ', 10000);
  } catch {
    cut = null;
  }
  rig.log(`alert: ${cut ?? '(none)'}`);
  check(cut !== null, 'no alert when the sound stopped');
  await rig.sleep(1500);
  check((await withServer.status()).includes('录制中'), 'the recording did not go on');
  await withServer.click('停止');
  await rig.waitFor('the GIF dialog', () => withServer.ui(`has('导出 GIF')`), { timeoutMs: 120000 });
  const [cutFile] = mp4s().filter((f) => !beforeCut.includes(f));
  check(!!cutFile, 'no video from the recording whose sound stopped');
  if (cutFile) {
    const cutSound = soundOf(cutFile);
    const heard = measure(cutSound.slice(0, 8000));
    rig.log(`sound stopped midway: ${rig.ffprobe(cutFile).format.duration} s, its first second `
      + `at ${heard.hz.toFixed(1)} Hz`);
    check(Math.abs(heard.hz - TONE_HZ) < TONE_HZ * 0.02, 'the sound before the cut is lost');
  }
  const cutAlerts = (await withServer.ui('alerts()')).filter((a) => a.startsWith('声音录制中断'));
  check(cutAlerts.length === 1, `told ${cutAlerts.length} times that the sound stopped`);
  await rig.stopProcess(withServer.child);
  withServer.page?.close();

  rig.log('no sound server');
  const noServer = new App(dir, { ...env, PULSE_SERVER: `unix:${path.join(dir, 'no-such-socket')}` });
  await noServer.start(binary);
  const before = mp4s();
  await noServer.click('开始录制');
  await noServer.waitStatus('录制中');
  let alert = null;
  try {
    alert = await noServer.waitAlert('未录制声音: ', 10000);
  } catch {
    alert = null;
  }
  rig.log(`alert: ${alert ?? '(none)'}; all alerts: ${JSON.stringify(await noServer.ui('alerts()'))}`);
  check(alert === '未录制声音: 未找到音频输入设备', `the alert is ${alert}`);
  await rig.sleep(2000);
  check((await noServer.status()).includes('录制中'), 'the recording did not go on');
  await noServer.click('停止');
  await rig.waitFor('the GIF dialog', () => noServer.ui(`has('导出 GIF')`), { timeoutMs: 120000 });
  const [silentFile] = mp4s().filter((f) => !before.includes(f));
  check(!!silentFile, 'no video from the recording without sound');
  if (silentFile) {
    const probe = rig.ffprobe(silentFile);
    const video = probe.streams.filter((s) => s.codec_type === 'video');
    rig.log(`without sound: ${path.basename(silentFile)} lasts ${probe.format.duration} s`);
    check(video.length === 1 && Number(probe.format.duration) >= 1.5, 'the video is missing or short');
  }
  const alerts = (await noServer.ui('alerts()')).filter((a) => a.startsWith('未录制声音'));
  check(alerts.length === 1, `told ${alerts.length} times`);

  assert.deepEqual(failures, []);
}

rig.runTest(main, dir);
