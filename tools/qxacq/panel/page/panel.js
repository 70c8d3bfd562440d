// The live test panel's page: identity and controls from the settings the server sends, traces from its
// binary frames (see trace_window.h for their layout), drawn at most once per animation frame.
'use strict';

const COLORS = ['#1565c0', '#2e7d32', '#6a1b9a', '#ef6c00', '#00838f', '#ad1457', '#4e342e', '#37474f'];
const STALE_MS = 2000;

const $ = (id) => document.getElementById(id);
let settings = null;
let status = null;
let frame = null;
let drawPending = false;
let lastFrameAt = 0;
let socket = null;
let connected = false;
let panelEnded = false;

// What the browser tests and a curious user can read.
window.qxPanel = {
  framesDrawn: 0,
  columnsDone: 0,
  drawMs: 0, // the time spent drawing, all frames together
  // The lowest and highest volts of a channel's newest column.
  lastColumn(channel) {
    if (!frame || !settings || frame.columns === 0) return null;
    const ch = settings.adc.channels[channel];
    const i = frame.columns - 1;
    return [frame.lo[channel][i] * ch.scale + ch.offset, frame.hi[channel][i] * ch.scale + ch.offset];
  },
};

function banner(text, kind) {
  const b = $('banner');
  b.textContent = text;
  b.className = kind || '';
}

function refuse(text) {
  $('refusal').textContent = text ? 'Refused: ' + text : '';
}

async function control(name, fields) {
  try {
    const reply = await fetch('/api/' + name, { method: 'POST', body: new URLSearchParams(fields || {}) });
    const text = await reply.text();
    let answer;
    try {
      answer = JSON.parse(text);
    } catch (e) {
      answer = { ok: false, error: text.trim() || reply.statusText };
    }
    refuse(answer.ok ? '' : answer.error);
    return answer.ok;
  } catch (e) {
    refuse('the panel does not answer (' + e.message + ')');
    return false;
  }
}

function parseFrame(buffer) {
  const words = new Uint32Array(buffer, 0, 8);
  const [kind, generation, channels, columns, capacity, perColumn, doneLow, doneHigh] = words;
  if (kind !== 1) return null;
  const lo = [], hi = [], flags = [];
  let at = 32;
  for (let c = 0; c < channels; c++) {
    lo.push(new Int16Array(buffer, at, columns));
    at += columns * 2;
    hi.push(new Int16Array(buffer, at, columns));
    at += columns * 2;
  }
  for (let c = 0; c < channels; c++) {
    flags.push(new Uint8Array(buffer, at, columns));
    at += columns;
  }
  return { generation, channels, columns, capacity, perColumn, done: doneHigh * 4294967296 + doneLow, lo, hi, flags };
}

function fixed(v, digits) {
  return v === null || v === undefined ? '–' : Number(v).toFixed(digits);
}

function showSettings(s) {
  settings = s;
  const m = s.module;
  $('id-name').textContent = m.name;
  $('id-kind').textContent = m.kind;
  $('id-revision').textContent = m.revision || '(none)';
  $('id-slot').textContent = m.slot;
  $('id-library').textContent = m.library;
  $('id-vendor').textContent = m.vendorLibrary;
  document.title = 'quovex panel: ' + m.kind + ' ' + m.name + m.revision;
  const k = s.kind;
  $('gain-label').textContent = k.e2010 ? 'input range' : 'gain';
  const gains = $('gains');
  const chosen = String(s.adc.channels.length ? s.adc.channels[0].gain : 0);
  gains.replaceChildren(...k.ranges.map((r, i) => new Option(i + ': \u00b1' + r + ' V', String(i))));
  gains.value = chosen;
  $('mode').disabled = !k.differential;
  $('mode').value = s.adc.differential ? '1' : '0';
  if (document.activeElement !== $('channels'))
    $('channels').value = s.adc.channels.map((c) => c.number).join(',');
  if (document.activeElement !== $('rate')) $('rate').value = s.adc.rateAsked;
  $('rate-asked').textContent = s.adc.rateAsked + ' kHz';
  $('rate-set').textContent = s.adc.rateSet.toFixed(3) + ' kHz';
  $('window').value = String(s.adc.window);
  $('restore').textContent = s.restore;
  buildDacs(k);
  buildTraces(s.adc.channels);
  buildStats(s.adc.channels);
  // The traces stay as they were drawn while the settings they belong to hold (a stopped stream).
  requestDraw();
}

function requestDraw() {
  if (drawPending || !frame) return;
  drawPending = true;
  requestAnimationFrame(draw);
}

function buildDacs(k) {
  const box = $('dacs');
  if (box.childElementCount !== k.dacCount) {
    box.replaceChildren();
    for (let d = 0; d < k.dacCount; d++) {
      const row = document.createElement('div');
      row.className = 'dac';
      row.innerHTML = `<label>DAC ${d} <input id="dac${d}" size="7" value="0"> V</label>` +
        `<button type="button" id="dac${d}-set">Set</button> <output id="dac${d}-now">not set</output>`;
      box.append(row);
      $(`dac${d}-set`).addEventListener('click', () =>
        control('dac', { channel: d, voltage: $(`dac${d}`).value.trim() }));
    }
  }
  $('waveforms').hidden = !k.dacStream;
  if (k.dacCount === 0) box.textContent = 'This module has no DAC.';
}

function buildTraces(channels) {
  const box = $('traces');
  if (box.childElementCount !== channels.length)
    box.replaceChildren(...channels.map(() => document.createElement('canvas')));
}

function buildStats(channels) {
  const body = $('stats').tBodies[0];
  body.replaceChildren(...channels.map((c) => {
    const row = document.createElement('tr');
    row.innerHTML = `<th>${c.label}</th><td></td><td></td><td></td><td></td>`;
    return row;
  }));
}

function buildBits(box, count, clickable) {
  if (box.childElementCount === count) return;
  box.replaceChildren();
  for (let bit = count - 1; bit >= 0; bit--) {
    const e = document.createElement(clickable ? 'button' : 'span');
    e.title = 'line ' + bit;
    e.dataset.bit = bit;
    if (clickable) {
      e.type = 'button';
      e.addEventListener('click', () => {
        const now = status && status.outputs !== null ? status.outputs : 0;
        control('outputs', { word: now ^ (1 << bit) });
      });
    }
    box.append(e);
  }
}

function drawBits(box, word) {
  for (const e of box.children) e.classList.toggle('on', word !== null && ((word >> Number(e.dataset.bit)) & 1) === 1);
}

function showStatus(s) {
  status = s;
  $('stream-state').textContent = s.running ? 'running' : 'stopped';
  $('frames').textContent = s.frames;
  $('overruns').textContent = s.overruns;
  buildBits($('inputs'), 16, false);
  buildBits($('outputs'), 16, true);
  drawBits($('inputs'), s.inputs);
  drawBits($('outputs'), s.outputs);
  $('inputs-word').textContent = s.inputs === null ? 'not read: ' + s.inputsProblem : '0x' + s.inputs.toString(16).padStart(4, '0');
  $('outputs-word').textContent = s.outputs === null ? 'not set' : '0x' + s.outputs.toString(16).padStart(4, '0');
  s.dacs.forEach((v, d) => {
    const out = $(`dac${d}-now`);
    if (out) out.textContent = v === null ? (s.waveforms ? 'waveform' : 'not set') : 'set ' + v.toFixed(4) + ' V';
  });
  $('wave-state').textContent = s.waveforms ? s.waveforms.join(', ') : 'none';
  if (settings && s.generation === settings.generation) {
    const rows = $('stats').tBodies[0].rows;
    s.stats.forEach((st, c) => {
      if (!rows[c]) return;
      const cells = rows[c].cells;
      for (let i = 0; i < 4; i++) cells[i + 1].textContent = st ? fixed(st[i], 5) : '–';
    });
  }
  checkHealth();
}

function checkHealth() {
  if (panelEnded) return;
  if (!connected) return;
  if (status && !status.running) {
    const m = status.message;
    if (m === 'stopped') banner('The acquisition is stopped: press Start.', 'warn');
    else banner(m ? 'The stream has stopped: ' + m : 'The stream has stopped.', 'error');
  } else if (status && status.running && performance.now() - lastFrameAt > STALE_MS && lastFrameAt !== 0) {
    banner('No traces for ' + ((performance.now() - lastFrameAt) / 1000).toFixed(0) + ' s: the stream or the page is not keeping up.', 'warn');
  } else if (status && status.running) {
    banner(status.overruns ? `Live. ${status.overruns} overrun(s): data was lost where the traces show a dashed red line.` : 'Live.', status.overruns ? 'warn' : '');
  }
}

function draw() {
  drawPending = false;
  if (!frame || !settings || frame.generation !== settings.generation) return;
  const started = performance.now();
  const canvases = $('traces').children;
  const secondsPerColumn = frame.perColumn / (settings.adc.frameRate * 1000);
  for (let c = 0; c < frame.channels && c < canvases.length; c++) {
    const canvas = canvases[c];
    const ch = settings.adc.channels[c];
    const ratio = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
    const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
    }
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, width, height);
    const last = c === frame.channels - 1;
    const plotHeight = height - (last ? 20 * ratio : 0);
    const range = ch.range;
    const y = (v) => plotHeight * (0.5 - 0.48 * v / range);
    g.strokeStyle = '#e0e0e0';
    g.lineWidth = 1;
    g.beginPath();
    for (const v of [-range, -range / 2, 0, range / 2, range]) {
      g.moveTo(0, Math.round(y(v)) + 0.5);
      g.lineTo(width, Math.round(y(v)) + 0.5);
    }
    g.stroke();
    const columnWidth = width / frame.capacity;
    const lo = frame.lo[c], hi = frame.hi[c], flags = frame.flags[c];
    const paint = (color, wanted) => {
      g.fillStyle = color;
      g.beginPath();
      for (let i = 0; i < frame.columns; i++) {
        if (wanted !== null && (flags[i] & 1) !== wanted) continue;
        // Each column reaches to its neighbour's values, so that a trace stays joined where it moves
        // faster than a column's height; not across lost data.
        const joined = i > 0 && !(flags[i] & 2);
        const high = joined ? Math.max(hi[i], lo[i - 1]) : hi[i], low = joined ? Math.min(lo[i], hi[i - 1]) : lo[i];
        const top = y(high * ch.scale + ch.offset), bottom = y(low * ch.scale + ch.offset);
        g.rect(i * columnWidth, Math.min(top, bottom), Math.max(columnWidth, 1), Math.max(Math.abs(bottom - top), 1));
      }
      g.fill();
    };
    paint(COLORS[c % COLORS.length], 0);
    paint('#d50000', 1);
    g.strokeStyle = '#d50000';
    g.setLineDash([4 * ratio, 3 * ratio]);
    g.beginPath();
    for (let i = 0; i < frame.columns; i++)
      if (flags[i] & 2) {
        g.moveTo(Math.round(i * columnWidth) + 0.5, 0);
        g.lineTo(Math.round(i * columnWidth) + 0.5, plotHeight);
      }
    g.stroke();
    g.setLineDash([]);
    g.fillStyle = '#333';
    g.font = `${12 * ratio}px system-ui, sans-serif`;
    g.fillText(`${ch.label}  \u00b1${range} V`, 6 * ratio, 14 * ratio);
    g.fillStyle = '#777';
    g.fillText(`${range} V`, width - 60 * ratio, 12 * ratio);
    if (last) {
      const span = secondsPerColumn * frame.capacity;
      g.fillStyle = '#333';
      for (let t = 0; t <= 4; t++) {
        const x = (t / 4) * width;
        const label = ((t / 4 - 1) * span * 1000).toFixed(span < 0.1 ? 2 : 0) + ' ms';
        g.fillText(label, Math.min(Math.max(x - 20 * ratio, 2), width - 60 * ratio), height - 5 * ratio);
      }
    }
  }
  window.qxPanel.framesDrawn++;
  window.qxPanel.drawMs += performance.now() - started;
  window.qxPanel.columnsDone = frame.done;
  document.body.dataset.framesDrawn = window.qxPanel.framesDrawn;
}

function connect() {
  socket = new WebSocket(`ws://${location.host}/live`);
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => {
    connected = true;
    banner('Connected: waiting for data…', 'warn');
  };
  socket.onmessage = (event) => {
    if (typeof event.data === 'string') {
      const message = JSON.parse(event.data);
      if (message.type === 'settings') showSettings(message);
      else if (message.type === 'status') showStatus(message);
      return;
    }
    const parsed = parseFrame(event.data);
    if (!parsed) return;
    frame = parsed;
    lastFrameAt = performance.now();
    requestDraw();
  };
  socket.onclose = () => {
    connected = false;
    if (panelEnded) return;
    banner('The connection to qxacq panel is lost: the panel has ended or cannot be reached. Trying again…', 'error');
    setTimeout(connect, 2000);
  };
}

function adcFields() {
  return {
    channels: $('channels').value.trim(),
    gains: $('gains').value,
    differential: $('mode').value,
    rate: $('rate').value.trim(),
    window: $('window').value,
  };
}

function wire() {
  $('adc-form').addEventListener('submit', (e) => {
    e.preventDefault();
    control('adc', adcFields());
  });
  $('window').addEventListener('change', () => control('adc', adcFields()));
  $('start').addEventListener('click', () => control('start'));
  $('stop').addEventListener('click', () => control('stop'));
  $('wave-start').addEventListener('click', () => control('waveforms', { dac0: $('wave0').value.trim(), dac1: $('wave1').value.trim() }));
  $('wave-stop').addEventListener('click', () => control('waveforms-stop'));
  $('dac-form').addEventListener('submit', (e) => e.preventDefault());
  $('ttl-form').addEventListener('submit', (e) => e.preventDefault());
  $('end').addEventListener('click', async () => {
    if (await control('end')) {
      panelEnded = true;
      banner('The panel has ended; its outputs are back as the note above says.', 'warn');
    }
  });
  setInterval(checkHealth, 500);
}

if (location.search) history.replaceState(null, '', '/');
wire();
connect();
