// framescout's page: the station table, the live log and the status, fed by
// heard.json, status.json and the events stream at relative URLs (so the
// page works behind a proxy under any sub-path). Everything heard on the air
// is shown as text, never as markup.
'use strict';

const LOG_LIMIT = 500;
const STATUS_POLL_MS = 5000;
const VIEW_DELAY_MS = 300;
const KINDS = ['UI', 'I', 'S', 'U'];

const state = {
  byKey: new Map(),
  view: [],
  sortKey: 'last',
  sortDir: -1,
  filter: '',
  directOnly: false,
  rowHeight: 25,
  viewTimer: 0,
  loaded: false,
  early: [],
  status: null,
  minutes: new Map(),
  atlas: null,
  atlasAsked: false,
  chartsTimer: 0,
  statusAt: 0,
  frames: 0,
};
window.framescout = { sortMs: null, rows: 0, loaded: false };

const $ = (id) => document.getElementById(id);

function el(tag, text, cls) {
  const node = document.createElement(tag);
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (cls) node.className = cls;
  return node;
}

function seconds(utc) {
  if (!utc) return null;
  const ms = Date.parse(utc);
  return Number.isNaN(ms) ? null : ms / 1000;
}

function ago(when) {
  if (when === null) return '';
  const s = Math.max(0, Date.now() / 1000 - when);
  if (s < 60) return Math.floor(s) + ' s ago';
  if (s < 3600) return Math.floor(s / 60) + ' min ago';
  if (s < 86400) return Math.floor(s / 3600) + ' h ago';
  return Math.floor(s / 86400) + ' d ago';
}

function span(s) {
  if (s < 60) return Math.floor(s) + ' s';
  if (s < 3600) return Math.floor(s / 60) + ' min';
  if (s < 86400) return Math.floor(s / 3600) + ' h ' + Math.floor((s % 3600) / 60) + ' min';
  return Math.floor(s / 86400) + ' d ' + Math.floor((s % 86400) / 3600) + ' h';
}

function station(r) {
  const f = r.frames || {};
  const route = r.heard === 'direct' ? 'direct' : r.heard === 'via' ? 'via ' + (r.via || '') : '?';
  const call = String(r.call);
  return {
    key: call + '\u0000' + r.channel,
    call,
    channel: Number(r.channel),
    firstText: r.first_heard,
    lastText: r.last_heard,
    first: seconds(r.first_heard),
    last: seconds(r.last_heard),
    ui: f.UI || 0, i: f.I || 0, s: f.S || 0, u: f.U || 0,
    route,
    direct: r.heard === 'direct',
    path: String(r.path || ''),
    lat: typeof r.latitude === 'number' ? r.latitude : null,
    lon: typeof r.longitude === 'number' ? r.longitude : null,
    km: typeof r.distance_km === 'number' ? r.distance_km : null,
    deg: typeof r.bearing_degrees === 'number' ? r.bearing_degrees : null,
    search: (call + ' ' + route + ' ' + (r.path || '')).toLowerCase(),
  };
}

function sortValue(s, key) {
  if (key === 'pos') return s.lat;
  return s[key];
}

function compare(key, dir) {
  return (a, b) => {
    const x = sortValue(a, key);
    const y = sortValue(b, key);
    // Empty values go last whichever way the column is sorted.
    if (x === null || y === null) return x === y ? 0 : x === null ? 1 : -1;
    return x < y ? -dir : x > y ? dir : 0;
  };
}

function applyView() {
  state.viewTimer = 0;
  const needle = state.filter;
  const view = [];
  for (const s of state.byKey.values()) {
    if (state.directOnly && !s.direct) continue;
    if (needle && !s.search.includes(needle)) continue;
    view.push(s);
  }
  const started = performance.now();
  view.sort(compare(state.sortKey, state.sortDir));
  const took = performance.now() - started;
  window.framescout.sortMs = took;
  state.view = view;
  $('sort-time').textContent = 'sorted ' + view.length.toLocaleString('en') + ' in ' + took.toFixed(0) + ' ms';
  $('station-count').textContent =
    view.length === state.byKey.size ? String(view.length) : view.length + ' of ' + state.byKey.size;
  for (const th of document.querySelectorAll('#stations th')) {
    if (th.dataset.key === state.sortKey) th.setAttribute('aria-sort', state.sortDir > 0 ? 'ascending' : 'descending');
    else th.removeAttribute('aria-sort');
  }
  renderRows();
  chartsSoon();
}

function viewSoon() {
  if (!state.viewTimer) state.viewTimer = setTimeout(applyView, VIEW_DELAY_MS);
}

function cell(row, text, cls, title) {
  const td = el('td', text, cls);
  if (title) td.title = title;
  row.appendChild(td);
}

function stationRow(s) {
  const row = document.createElement('tr');
  cell(row, s.call, 'call');
  cell(row, s.channel, 'num');
  cell(row, ago(s.first), null, s.firstText);
  cell(row, ago(s.last), null, s.lastText);
  cell(row, s.ui, 'num');
  cell(row, s.i, 'num');
  cell(row, s.s, 'num');
  cell(row, s.u, 'num');
  cell(row, s.route, null, s.path);
  cell(row, s.km === null ? '' : s.km.toFixed(1), 'num');
  cell(row, s.deg === null ? '' : s.deg.toFixed(0) + '\u00B0', 'num');
  cell(row, s.lat === null ? '' : s.lat.toFixed(4) + ', ' + s.lon.toFixed(4));
  return row;
}

function spacer(height) {
  const row = el('tr', null, 'spacer');
  const td = el('td');
  td.colSpan = 12;
  td.style.height = height + 'px';
  row.appendChild(td);
  return row;
}

// Only the rows in sight are made, so a list of any length scrolls at once.
function renderRows() {
  const box = $('table-scroll');
  const body = $('station-rows');
  const rowHeight = state.rowHeight;
  const head = box.querySelector('thead').offsetHeight;
  const total = state.view.length;
  const first = Math.max(0, Math.floor((box.scrollTop - head) / rowHeight) - 10);
  const count = Math.ceil(box.clientHeight / rowHeight) + 20;
  const last = Math.min(total, first + count);
  const rows = document.createDocumentFragment();
  rows.appendChild(spacer(first * rowHeight));
  for (let i = first; i < last; ++i) rows.appendChild(stationRow(state.view[i]));
  rows.appendChild(spacer((total - last) * rowHeight));
  body.replaceChildren(rows);
  window.framescout.rows = last - first;
  const sample = body.children[1];
  if (sample && sample.classList.length === 0) {
    const measured = sample.getBoundingClientRect().height;
    if (measured > 0 && Math.abs(measured - rowHeight) > 0.5) {
      state.rowHeight = measured;
      renderRows();
    }
  }
}

function takeStation(record) {
  const s = station(record);
  state.byKey.set(s.key, s);
}

async function loadStations() {
  const answer = await fetch('heard.json', { cache: 'no-store' });
  if (answer.ok) {
    const list = await answer.json();
    for (const r of list.stations) takeStation(r);
  } else {
    $('station-count').textContent = '(heard list off)';
  }
  state.loaded = true;
  for (const change of state.early) change();
  state.early = [];
  applyView();
  window.framescout.loaded = true;
}

function logEntry(event) {
  const item = document.createElement('li');
  const details = document.createElement('details');
  const summary = document.createElement('summary');
  const when = typeof event.timestamp === 'number' ? new Date(event.timestamp * 1000) : new Date();
  summary.appendChild(el('span', when.toISOString().slice(11, 19) + ' '));
  summary.appendChild(el('span', event.source, 'call'));
  summary.appendChild(el('span', ' > ' + (event.final_destination || '') + ' ' + (event.summary || '') + ' '));
  summary.appendChild(el('span', event.text || ''));
  details.appendChild(summary);
  const fields = document.createElement('dl');
  for (const name of Object.keys(event).sort()) {
    fields.appendChild(el('dt', name));
    const value = event[name];
    fields.appendChild(el('dd', value === null ? '\u2014' : typeof value === 'string' ? value : JSON.stringify(value)));
  }
  details.appendChild(fields);
  item.appendChild(details);
  return item;
}

function colors() {
  const style = getComputedStyle(document.documentElement);
  const get = (name) => style.getPropertyValue(name).trim();
  return { fg: get('--fg'), muted: get('--muted'), line: get('--line'), up: get('--up'), accent: get('--accent') };
}

// A canvas drawn at the screen's pixel density.
function canvas2d(id) {
  const canvas = $(id);
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth || canvas.width;
  const height = canvas.clientHeight || canvas.height;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext('2d');
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.clearRect(0, 0, width, height);
  g.font = '11px system-ui, sans-serif';
  return { g, width, height };
}

// Rings at round distances up to the farthest station but the outliers.
function polarScale(distances) {
  distances.sort((a, b) => a - b);
  const far = distances.length ? distances[Math.floor(distances.length * 0.98)] || distances[distances.length - 1] : 10;
  const steps = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];
  const step = steps.find((k) => far / k <= 4) || 20000;
  return { step, rings: Math.max(1, Math.ceil(far / step)) };
}

function drawPolar() {
  const { g, width, height } = canvas2d('polar');
  const c = colors();
  const placed = [];
  for (const s of state.byKey.values()) if (s.km !== null && s.deg !== null) placed.push(s);
  $('polar-note').textContent = placed.length ? placed.length + ' stations placed' : 'no station placed (needs --my-lat and --my-lon)';
  const { step, rings } = polarScale(placed.map((s) => s.km));
  const cx = width / 2;
  const cy = height / 2;
  const radius = Math.min(cx, cy) - 18;
  g.strokeStyle = c.line;
  g.fillStyle = c.muted;
  g.textAlign = 'center';
  for (let i = 1; i <= rings; ++i) {
    g.beginPath();
    g.arc(cx, cy, (radius * i) / rings, 0, 2 * Math.PI);
    g.stroke();
    g.fillText(i * step + ' km', cx, cy - (radius * i) / rings - 2);
  }
  for (const [label, deg] of [['N', 0], ['E', 90], ['S', 180], ['W', 270]]) {
    const a = (deg * Math.PI) / 180;
    g.beginPath();
    g.moveTo(cx, cy);
    g.lineTo(cx + Math.sin(a) * radius, cy - Math.cos(a) * radius);
    g.stroke();
    g.fillText(label, cx + Math.sin(a) * (radius + 10), cy - Math.cos(a) * (radius + 10) + 4);
  }
  const outer = step * rings;
  for (const s of placed) {
    const r = (Math.min(s.km, outer) / outer) * radius;
    const a = (s.deg * Math.PI) / 180;
    g.fillStyle = s.direct ? c.up : c.accent;
    g.fillRect(cx + Math.sin(a) * r - 1.5, cy - Math.cos(a) * r - 1.5, 3, 3);
  }
}

// The world's borders from TopoJSON: rings of [longitude, latitude].
function decodeAtlas(topo) {
  const [sx, sy] = topo.transform.scale;
  const [tx, ty] = topo.transform.translate;
  const arcs = topo.arcs.map((arc) => {
    let x = 0;
    let y = 0;
    return arc.map(([dx, dy]) => {
      x += dx;
      y += dy;
      return [x * sx + tx, y * sy + ty];
    });
  });
  const ring = (indices) => indices.flatMap((i) => (i >= 0 ? arcs[i] : arcs[~i].slice().reverse()));
  const rings = [];
  for (const shape of topo.objects.countries.geometries) {
    const polygons = shape.type === 'Polygon' ? [shape.arcs] : shape.type === 'MultiPolygon' ? shape.arcs : [];
    for (const polygon of polygons) for (const r of polygon) rings.push(ring(r));
  }
  return rings;
}

async function loadAtlas() {
  state.atlasAsked = true;
  const answer = await fetch('countries-110m.json');
  if (!answer.ok) return;
  state.atlas = decodeAtlas(await answer.json());
  chartsSoon();
}

// The part of the world that holds the receiver and its stations.
function mapView(places, width, height) {
  let [west, east, south, north] = [180, -180, 90, -90];
  for (const [lon, lat] of places) {
    west = Math.min(west, lon);
    east = Math.max(east, lon);
    south = Math.min(south, lat);
    north = Math.max(north, lat);
  }
  if (!places.length) [west, east, south, north] = [-180, 180, -60, 80];
  const middle = (south + north) / 2;
  const squeeze = Math.max(0.2, Math.cos((middle * Math.PI) / 180));
  const spanX = Math.max(8, (east - west) * 1.2) * squeeze;
  const spanY = Math.max(6, (north - south) * 1.2);
  const scale = Math.min(width / spanX, height / spanY);
  const lon0 = (west + east) / 2;
  return (lon, lat) => [width / 2 + (lon - lon0) * squeeze * scale, height / 2 - (lat - middle) * scale];
}

function drawMap() {
  const { g, width, height } = canvas2d('map');
  const c = colors();
  const places = [];
  for (const s of state.byKey.values()) if (s.lat !== null) places.push([s.lon, s.lat, s.direct]);
  const home = state.status && state.status.home;
  if (home) places.push([home.longitude, home.latitude, null]);
  $('map-note').textContent = places.length ? '' : 'no station has given a position yet';
  const at = mapView(places, width, height);
  if (state.atlas) {
    g.strokeStyle = c.muted;
    g.lineWidth = 0.7;
    for (const r of state.atlas) {
      g.beginPath();
      r.forEach(([lon, lat], i) => {
        const [x, y] = at(lon, lat);
        if (i === 0) g.moveTo(x, y);
        else g.lineTo(x, y);
      });
      g.stroke();
    }
  } else if (!state.atlasAsked) {
    loadAtlas();
  }
  for (const [lon, lat, direct] of places) {
    const [x, y] = at(lon, lat);
    g.fillStyle = direct === null ? c.fg : direct ? c.up : c.accent;
    const size = direct === null ? 7 : 3;
    g.fillRect(x - size / 2, y - size / 2, size, size);
  }
}

function drawTraffic() {
  const { g, width, height } = canvas2d('traffic');
  const c = colors();
  const now = Math.floor(Date.now() / 60000);
  let most = 1;
  for (let m = now - 59; m <= now; ++m) most = Math.max(most, state.minutes.get(m) || 0);
  const left = 30;
  const bottom = height - 16;
  const bar = (width - left) / 60;
  g.fillStyle = c.muted;
  g.textAlign = 'right';
  g.fillText(String(most), left - 4, 12);
  g.fillText('0', left - 4, bottom);
  g.textAlign = 'center';
  g.fillText('-60 min', left + 14, height - 3);
  g.fillText('now', width - 12, height - 3);
  g.strokeStyle = c.line;
  g.beginPath();
  g.moveTo(left, bottom + 0.5);
  g.lineTo(width, bottom + 0.5);
  g.stroke();
  g.fillStyle = c.accent;
  for (let i = 0; i < 60; ++i) {
    const n = state.minutes.get(now - 59 + i) || 0;
    const h = ((bottom - 8) * n) / most;
    g.fillRect(left + i * bar + 1, bottom - h, Math.max(1, bar - 2), h);
  }
  for (const m of state.minutes.keys()) if (m < now - 59) state.minutes.delete(m);
}

function drawCharts() {
  state.chartsTimer = 0;
  drawPolar();
  drawMap();
  drawTraffic();
}

function chartsSoon() {
  if (!state.chartsTimer) state.chartsTimer = setTimeout(drawCharts, 1000);
}

function addFrame(event) {
  const minute = Math.floor(Date.now() / 60000);
  state.minutes.set(minute, (state.minutes.get(minute) || 0) + 1);
  chartsSoon();
  const log = $('log');
  log.prepend(logEntry(event));
  while (log.children.length > LOG_LIMIT) log.lastElementChild.remove();
  state.frames += 1;
  $('log-count').textContent = state.frames > LOG_LIMIT ? 'last ' + LOG_LIMIT + ' of ' + state.frames : String(state.frames);
}

function statusItem(list, name, value, cls) {
  const item = el('div');
  item.appendChild(el('dt', name));
  item.appendChild(el('dd', value, cls));
  list.appendChild(item);
}

function renderStatus() {
  const s = state.status;
  if (!s) return;
  const now = s.now + (Date.now() - state.statusAt) / 1000;
  const list = document.createDocumentFragment();
  statusItem(list, 'Link', (s.link_up ? 'up' : 'down') + ' for ' + span(now - s.link_since), s.link_up ? 'up' : 'down');
  statusItem(list, 'Engine', s.engine);
  statusItem(list, 'iGate', s.igate);
  statusItem(list, 'MQTT', s.mqtt);
  statusItem(list, 'Spots', s.spots ? s.spots.unsent + ' queued, ' + s.spots.ok + ' sent, ' + s.spots.failed + ' failed' : 'off');
  statusItem(list, 'Version', s.version);
  statusItem(list, 'Up', span(now - s.started));
  $('status').replaceChildren(list);
}

function takeStatus(s) {
  state.status = s;
  state.statusAt = Date.now();
  renderStatus();
}

async function pollStatus() {
  try {
    const answer = await fetch('status.json', { cache: 'no-store' });
    if (answer.ok) takeStatus(await answer.json());
  } catch (e) {
    $('live-state').textContent = 'not reachable';
  }
}

function listen() {
  const events = new EventSource('events');
  events.onopen = () => { $('live-state').textContent = 'live'; };
  events.onerror = () => { $('live-state').textContent = 'reconnecting\u2026'; };
  events.addEventListener('frame', (e) => addFrame(JSON.parse(e.data)));
  // Changes that come before the list are made after it, in their order.
  const change = (made) => {
    if (!state.loaded) {
      state.early.push(made);
      return;
    }
    made();
    viewSoon();
  };
  events.addEventListener('station', (e) => {
    const record = JSON.parse(e.data);
    change(() => takeStation(record));
  });
  // A station the full heard list forgot to make room for another.
  events.addEventListener('gone', (e) => {
    const gone = JSON.parse(e.data);
    change(() => state.byKey.delete(String(gone.call) + '\u0000' + gone.channel));
  });
  events.addEventListener('status', (e) => takeStatus(JSON.parse(e.data)));
}

function start() {
  for (const th of document.querySelectorAll('#stations th')) {
    th.addEventListener('click', () => {
      const key = th.dataset.key;
      if (state.sortKey === key) state.sortDir = -state.sortDir;
      else {
        state.sortKey = key;
        state.sortDir = key === 'call' || key === 'channel' || key === 'route' || key === 'km' ? 1 : -1;
      }
      applyView();
    });
  }
  let filterTimer = 0;
  $('filter').addEventListener('input', (e) => {
    clearTimeout(filterTimer);
    filterTimer = setTimeout(() => {
      state.filter = e.target.value.trim().toLowerCase();
      applyView();
    }, 150);
  });
  $('direct-only').addEventListener('change', (e) => {
    state.directOnly = e.target.checked;
    applyView();
  });
  let scrollQueued = false;
  $('table-scroll').addEventListener('scroll', () => {
    if (scrollQueued) return;
    scrollQueued = true;
    requestAnimationFrame(() => {
      scrollQueued = false;
      renderRows();
    });
  });
  window.addEventListener('resize', () => {
    renderRows();
    chartsSoon();
  });
  window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', chartsSoon);
  listen();
  loadStations();
  pollStatus();
  setInterval(pollStatus, STATUS_POLL_MS);
  setInterval(() => {
    renderStatus();
    renderRows();
    drawTraffic();
  }, 10000);
}

start();
