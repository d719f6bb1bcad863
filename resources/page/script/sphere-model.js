// ---------------------------------------------------------------------------------------------
// The sphere model.
const R_SPHERE = 182, CX = 300, CY = 320, RING = 198, FOOT_Y = 602;
const KNOBS = [['particles', 62, 102], ['polyphony', 538, 102], ['spectWeight', 62, 540], ['stickiness', 538, 540]]
  .map(([id, x, y]) => ({ id, x, y, r: 30, hot: 0 }));
const LIGHT = (() => {
  const l = [-0.52, -0.62, 0.59], n = Math.hypot(...l);
  return l.map(v => v / n);
})();

let DOTS = [];
let hasMap = false;
let energy = 0;
const bandT = new Float32Array(64);
const bands = new Float32Array(64);
let peakDb = -60;
const counters = { hits: 0, heat: 0, viz: 0 };

function makeDot(x, y, z, s, rnd) {
  return { x, y, z, b: -1, c: null, f: -1, m: 0, s, p1: rnd() * 6.28, p2: rnd() * 6.28, p3: rnd() * 6.28, g: 0, g2: 0, ht: 0, h: 0 };
}

// The placeholder globe: evenly spread by the golden-angle spiral.
const GHOST = (() => {
  const rnd = xorshift(0x8F3A11), out = [], golden = Math.PI * (3 - Math.sqrt(5));
  for (let i = 0; i < 1800; i++) {
    const y = 1 - 2 * i / 1799, r = Math.sqrt(Math.max(0, 1 - y * y)), th = i * golden;
    const s = 0.8 + 0.8 * rnd();
    out.push(makeDot(r * Math.cos(th), y, r * Math.sin(th), s, rnd));
  }
  return out;
})();

function dropDots() {
  DOTS = [];
  hasMap = false;
}

// Map to sphere: the map's centre faces the viewer and its rim wraps round to the back, through the
// inverse Lambert azimuthal equal-area projection of a disk whose radii are half equalised by rank.
function buildDots(m) {
  const xs = Array.isArray(m.x) ? m.x : [], ys = Array.isArray(m.y) ? m.y : [];
  const n = Math.min(Math.max(0, Math.floor(num(m.n, 0))), xs.length, ys.length);
  if (!(n > 0)) return dropDots();
  const arr = (a, i, d) => (Array.isArray(a) ? num(a[i], d) : d);
  const px = new Float64Array(n), py = new Float64Array(n), dist = new Float64Array(n);
  let rmax = 1e-6, lsum = 0;
  for (let i = 0; i < n; i++) {
    px[i] = num(xs[i], 0);
    py[i] = num(ys[i], 0);
    dist[i] = Math.hypot(px[i], py[i]);
    rmax = Math.max(rmax, dist[i]);
    lsum += arr(m.l, i, 0);
  }
  const lmean = lsum / n;
  const order = Array.from({ length: n }, (_, i) => i).sort((a, b) => dist[a] - dist[b]);
  const eq = new Float64Array(n);
  order.forEach((i, rank) => { eq[i] = Math.sqrt((rank + 0.5) / n); });

  const rnd = xorshift(0x51F00D);
  const dots = new Array(n);
  for (let i = 0; i < n; i++) {
    let x = px[i] / rmax, y = py[i] / rmax;
    const rho0 = Math.hypot(x, y);
    if (rho0 > 1e-6) {
      const k = (rho0 * 0.45 + eq[i] * 0.55) / rho0;
      x *= k;
      y *= k;
    }
    const a = rnd() * 6.2832;
    x += 0.006 * Math.cos(a);
    y += 0.006 * Math.sin(a);
    const rho = Math.min(0.9995, Math.hypot(x, y));
    const z = 1 - 2 * rho * rho;
    const factor = rho <= 1e-6 ? 0 : Math.sqrt(Math.max(0, 1 - z * z)) / rho;
    const l = arr(m.l, i, 0);
    const d = makeDot(x * factor, y * factor, z, 0.75 + 0.85 * Math.min(1.6, l / Math.max(1, lmean)), rnd);
    d.b = clamp01(arr(m.b, i, 0));
    d.c = plasma(d.b);
    d.f = Math.trunc(arr(m.f, i, -1));
    d.m = arr(m.m, i, 0) ? 1 : 0;
    dots[i] = d;
  }
  DOTS = dots;
  hasMap = true;
  colorAmt = 0;
}

function markMuted(dis) {
  for (const d of DOTS) d.m = d.f >= 0 && d.f < dis.length && dis[d.f] ? 1 : 0;
}

const dotAt = i => (Number.isInteger(i) && i >= 0 && i < DOTS.length ? DOTS[i] : null);

function applyHits(list) {
  if (!hasMap || !list.length) return;
  let gmax = 1e-9;
  for (const h of list) if (Array.isArray(h)) gmax = Math.max(gmax, num(h[1], 0));
  for (const h of list) {
    if (!Array.isArray(h)) continue;
    const d = dotAt(h[0]);
    if (!d) continue;
    const gn = 0.3 + 0.7 * Math.pow(Math.max(0, num(h[1], 0)) / gmax, 0.6);
    d.g = Math.max(d.g, gn);
    for (const o of DOTS) {
      if (o === d) continue;
      const dx = o.x - d.x, dy = o.y - d.y, dz = o.z - d.z;
      const q = dx * dx + dy * dy + dz * dz;
      if (q >= 0.0144) continue;
      const w = 1 - Math.sqrt(q) / 0.12;
      o.g2 = Math.max(o.g2, w * w * 0.6 * gn);
    }
    counters.hits++;
  }
}

function applyHeat(list) {
  if (!hasMap) return;
  for (const d of DOTS) d.ht = 0;
  for (const h of list) {
    if (!Array.isArray(h)) continue;
    const d = dotAt(h[0]);
    if (d) d.ht = clamp01(num(h[1], 0));
  }
  counters.heat++;
}

function applyAudition(a) {
  const i = int(a.i, 0), on = a.on === true, ci = int(a.ci, 0);
  const changed = i !== aud.i || on !== aud.on;
  aud.i = i;
  aud.on = on;
  aud.ci = ci;
  if (changed) syncAudition();
  const d = on && hasMap ? dotAt(ci) : null;
  if (d) d.g = Math.max(d.g, 0.9);
}

// The ring shows the bands in a 50 dB window under a slowly falling peak.
function ringTargets(values) {
  const db = new Float64Array(64);
  let top = -Infinity;
  for (let i = 0; i < 64; i++) {
    db[i] = 20 * Math.log10(Math.max(0, num(values[i], 0)) + 1e-9);
    top = Math.max(top, db[i]);
  }
  peakDb = Math.max(peakDb - 0.12, Math.max(top, -120), -50);
  for (let i = 0; i < 64; i++) bandT[i] = clamp01((db[i] - (peakDb - 50)) / 50);
}
