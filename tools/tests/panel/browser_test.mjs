// The panel in a real browser: Debian's Chromium driven by playwright-core, against a simulated E140
// whose ADC channel 2 reads DAC 0. Usage:
//   node browser_test.mjs QXACQ SCREENSHOT [RUNNER]
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { startPanel, endPanel } from './start_panel.mjs';

const [qxacq, screenshot, runner] = process.argv.slice(2);
const LONG = 60000; // generous: Wine and the sanitizers on a loaded 2-core machine

function browserPath() {
  for (const name of ['chromium-headless-shell', 'chromium'])
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch (e) {}
  throw new Error('neither chromium-headless-shell nor chromium is installed (bash tools/install-deps)');
}

const checks = [];
function check(what, ok, detail = '') {
  checks.push(ok);
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}${detail ? ': ' + detail : ''}`);
}

const panel = startPanel({ qxacq, runner, env: { QXSIM_MODULES: 'E140', QXSIM_LOOPBACK: 'dac0:2' } });
const where = await panel.url;
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
              '--disable-component-update', '--disable-sync'];
if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
const context = await chromium.launchPersistentContext(
  (await import('node:fs')).mkdtempSync((await import('node:os')).tmpdir() + '/qxpanel-browser-'),
  { executablePath: browserPath(), headless: true, args, viewport: { width: 1280, height: 900 } });
const page = context.pages()[0] || (await context.newPage());
page.setDefaultTimeout(LONG);
try {
  await page.goto(where.url);
  await page.waitForFunction(() => document.getElementById('id-kind').textContent === 'E140');
  const identity = await page.evaluate(() =>
    ['id-name', 'id-kind', 'id-revision', 'id-slot', 'id-library', 'id-vendor'].map((id) => document.getElementById(id).textContent));
  check('identity', identity[0] === 'E140' && identity[2] === 'A' && identity[3] === '0' && /^\d+\.\d+\.\d+$/.test(identity[4]) &&
        /^\d+\.\d+ \(0x[0-9a-f]{8}\)$/.test(identity[5]), identity.join(' | '));
  check('token gone from the address bar', !page.url().includes('token'), page.url());

  await page.fill('#rate', '50');
  await page.click('#apply');
  await page.waitForFunction(() => document.getElementById('rate-asked').textContent === '50 kHz');
  const rateSet = await page.textContent('#rate-set');
  check('rate set shown beside the one asked', /^\d+\.\d{3} kHz$/.test(rateSet) && Math.abs(parseFloat(rateSet) - 50) < 5, rateSet);

  await page.waitForFunction(() => window.qxPanel.framesDrawn > 5);
  const first = await page.evaluate(() => window.qxPanel.columnsDone);
  await page.waitForFunction((c) => window.qxPanel.columnsDone > c + 100, first);
  const inked = () => page.evaluate(() => [...document.querySelectorAll('#traces canvas')].map((c) => {
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) n++;
    return n;
  }));
  const live = await inked();
  check('traces drawn on every channel and moving', live.length === 4 && live.every((n) => n > 500), live.join(','));

  await page.fill('#dac0', '1.5');
  await page.click('#dac0-set');
  await page.waitForFunction(() => {
    const c = window.qxPanel.lastColumn(2);
    return c && Math.abs(c[0] - 1.5) < 0.05 && Math.abs(c[1] - 1.5) < 0.05;
  });
  check('DAC 0 at 1.5 V comes back on channel 2', true, JSON.stringify(await page.evaluate(() => window.qxPanel.lastColumn(2))));
  await page.waitForFunction(() => Math.abs(parseFloat(document.querySelector('#stats tbody').rows[2].cells[3].textContent) - 1.5) < 0.05);
  check('channel 2 mean in the statistics', true, await page.textContent('#stats tbody tr:nth-child(3) td:nth-child(4)'));

  await page.fill('#dac1', '7');
  await page.click('#dac1-set');
  await page.waitForFunction(() => document.getElementById('refusal').textContent !== '');
  const refusal = await page.textContent('#refusal');
  check('an out-of-range DAC value is refused with its reason', refusal === "Refused: 7 V is beyond the DAC's range of +/-5 V", refusal);

  await page.click('#outputs button[data-bit="3"]');
  await page.waitForFunction(() => document.getElementById('outputs-word').textContent === '0x0008' &&
                             document.getElementById('inputs-word').textContent === '0x0008');
  check('a digital toggle sets the line, read back', true);
  const toggled = await page.evaluate(() => document.querySelector('#outputs button[data-bit="3"]').classList.contains('on'));
  check('the toggle drawn from the state read back', toggled);

  await page.screenshot({ path: screenshot, fullPage: true });
  check('screenshot', true, screenshot);

  await page.click('#stop');
  await page.waitForFunction(() => document.getElementById('banner').textContent === 'The acquisition is stopped: press Start.');
  await page.waitForTimeout(300);
  const kept = await inked();
  check('a stopped stream says so and keeps its traces', kept.length === 4 && kept.every((n) => n > 500), kept.join(','));

  await page.click('#end');
  await page.waitForFunction(() => document.getElementById('banner').textContent.startsWith('The panel has ended'));
} catch (e) {
  check('browser run', false, e.message.split('\n')[0]);
  try {
    await page.screenshot({ path: screenshot, fullPage: true });
  } catch (ignored) {}
}
await context.close();
const result = await endPanel(panel, where);
check('the panel ends with status 0', result.code === 0, `status ${result.code}`);
check('and puts its outputs back', /outputs +DAC 0 at 0 V; digital outputs at 0x0000/.test(result.output), result.output.split('\n').find((l) => l.startsWith('outputs')));
const failed = checks.filter((ok) => !ok).length;
console.log(`${checks.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
