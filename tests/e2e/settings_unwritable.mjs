// The real program with a settings folder that cannot be made: a plain file stands where the
// settings folder's parent should be (root ignores permissions, not that). Every save through
// the views is refused with the system's reason, the views show the settings really in force,
// a start that could not save does not start, and once the folder can be made a save works.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { App } from './app.mjs';
import * as rig from './rig.mjs';

const binary = process.env.ZELVIO_BIN ?? path.resolve('build/zelvio');
const dir = rig.makeTempDir('zelvio-e2e-settings-');
const home = path.join(dir, 'home');
const tmp = path.join(dir, 'tmp');
const config = path.join(dir, 'config');
for (const d of [home, tmp]) fs.mkdirSync(d, { recursive: true });
fs.writeFileSync(config, 'not a folder');
const configFile = path.join(config, 'zelvio', 'config.json');
const REASON = '保存配置失败: Not a directory';

const count = (lines, text) => lines.filter((l) => l.endsWith(text)).length;

async function alertsNow(app) {
  return app.ui('alerts()');
}

async function waitAlerts(app, n) {
  return rig.waitFor(`${n} alerts`, async () => {
    const alerts = await alertsNow(app);
    return alerts.length >= n && alerts;
  }, { timeoutMs: 15000 });
}

async function main() {
  const { display } = await rig.startXvfb(1920, 1080);
  const env = {
    ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: config, TMPDIR: tmp,
    NO_COLOR: '1',
  };
  delete env.ZELVIO_LOG;
  await rig.startTrayHost(env);

  const app = new App(dir, env);
  await app.start(binary);
  assert.equal(fs.readFileSync(config, 'utf8'), 'not a folder', 'the start-up leaves the file alone');

  rig.log('recorder view: an edit that cannot be saved');
  assert.equal(await app.ui(`value('帧率')`), '30');
  await app.set('帧率', '60');
  const [first] = await waitAlerts(app, 1);
  assert.equal(first, REASON);
  await rig.waitFor('the field back on the saved value', async () => (await app.ui(`value('帧率')`)) === '30');
  const held = await app.page.eval(`window.__ZELVIO_INTERNALS__.invoke('get_config', {})`);
  assert.equal(held.fps, 30, 'the host holds the settings of before');
  await app.waitLog(REASON);
  assert.ok(app.logLines().some((l) => /\bWARN\b.*zelvio_lib::config/.test(l) && l.endsWith(REASON)),
    'the failure is logged as a warning');
  assert.equal(count(app.logLines(), '配置已保存'), 0, 'nothing logged as saved');

  rig.log('a start whose save fails does not start');
  await app.click('开始录制');
  const afterStart = await waitAlerts(app, 2);
  assert.equal(afterStart[1], REASON);
  await rig.sleep(1500);
  assert.equal((await app.hostStatus()).isRecording, false);
  assert.equal(await app.status(), '就绪');
  assert.ok(!app.log().includes('录制已开始'), 'no recording was started');

  rig.log('settings view: "保存设置" that cannot be saved');
  await app.click('设置', '.nav-item');
  await rig.waitFor('the settings view', () => app.ui(`has('保存设置')`));
  await app.set('分段间隔(分钟)', '7');
  await app.click('保存设置');
  const afterSettings = await waitAlerts(app, 3);
  assert.equal(afterSettings[2], REASON);
  await rig.waitFor('the field back on the saved value',
    async () => (await app.ui(`value('分段间隔(分钟)')`)) === '5');

  rig.log('save_output_path answers the same error');
  const outputPath = await app.page.eval(`window.__ZELVIO_INTERNALS__.invoke('save_output_path',
    { path: '/elsewhere' }).then(() => 'saved', (e) => String(e))`);
  assert.equal(outputPath, REASON);

  rig.log('once the folder can be made, the save works');
  fs.rmSync(config);
  fs.mkdirSync(config);
  await app.set('分段间隔(分钟)', '7');
  await app.click('保存设置');
  await app.waitLog('配置已保存');
  const saved = JSON.parse(fs.readFileSync(configFile, 'utf8'));
  assert.equal(saved.segment_interval_min, 7);
  assert.equal((await alertsNow(app)).length, 3, 'no alert for a save that worked');
  assert.equal(await app.ui(`value('分段间隔(分钟)')`), '7');
}

await rig.runTest(main, dir);
