// ---------------------------------------------------------------------------------------------
// Drawing.
const reducedMotion = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : { matches: false };
const FONT = 'Archivo, sans-serif';
let frameCount = 0, lastDrawn = 0, angle = 0;
let energyS = 0, energyF = 0, hovT = 0, bypT = 0, frzT = 0, dropT = 0, colorAmt = 0;
let hoverSphere = false, hoverKnob = null, knobDrag = null;

// Thousands of dots a frame share a bounded set of colour strings.
const colours = new Map();
function rgba(r, g, b, a) {
  const R = Math.max(0, Math.min(64, Math.round(r / 4))), G = Math.max(0, Math.min(64, Math.round(g / 4)));
  const B = Math.max(0, Math.min(64, Math.round(b / 4))), A = Math.round(clamp01(a) * 255);
  const key = ((R * 65 + G) * 65 + B) * 256 + A;
  let s = colours.get(key);
  if (s === undefined) {
    if (colours.size > 6000) colours.clear();
    s = 'rgba(' + R * 4 + ',' + G * 4 + ',' + B * 4 + ',' + (A / 255).toFixed(3) + ')';
    colours.set(key, s);
  }
  return s;
}

const toward = (v, target, up, down) => (target > v ? Math.min(target, v + up) : Math.max(target, v - down));
const breathe = t => (reducedMotion.matches ? 0.75 : 0.5 + 0.5 * Math.sin(2.61799 * t));

function setSpacing(em, px) {
  if ('letterSpacing' in ctx) ctx.letterSpacing = (em * px).toFixed(2) + 'px';
}

// The vignetted background, drawn once per backing-store size: each painted frame copies it where
// the picture changed.
const backdrop = document.createElement('canvas');
function paintBackdrop() {
  backdrop.width = cv.width;
  backdrop.height = cv.height;
  const b = backdrop.getContext('2d');
  b.setTransform(view.k, 0, 0, view.k, 0, 0);
  b.fillStyle = '#08090C';
  b.fillRect(0, 0, 600, 640);
  const vignette = b.createRadialGradient(CX, CY, 0.6 * R_SPHERE, CX, CY, 470);
  vignette.addColorStop(0, 'rgba(0,0,0,0)');
  vignette.addColorStop(1, 'rgba(0,0,0,0.4)');
  b.fillStyle = vignette;
  b.fillRect(0, 0, 600, 640);
}

// Every frame first lays the picture out, comparing each part with what the last painted frame
// showed, and collects where it changed; the paint then draws those places of the picture again
// and copies them to the screen. A web view carries every changed pixel to the display
// at a cost that grows with their area, and the sphere turns in its own square while the rest
// mostly stands still: so an idle page shows little more than the sphere anew, and a page where
// nothing moved paints nothing.
const damage = [];
const damaged = (x0, y0, x1, y1) => { if (x1 > x0 && y1 > y0) damage.push([x0, y0, x1, y1]); };

// What one list of dots draws: per dot its square (centre, size), alpha in 255ths (0: not drawn),
// colour and bloom (its strength, 0 for none, and the dimming it was drawn with), and the box
// around them all; `shown` is what the last painted frame drew, `next` what this frame draws.
function dotArrays(n) {
  return {
    x: new Float64Array(n), y: new Float64Array(n), size: new Float64Array(n), a: new Uint8Array(n),
    fill: new Array(n), bloom: new Float64Array(n), dim: new Float64Array(n), box: null,
  };
}
const GHOST_PLAN = { list: null, shown: null, next: null };
const DOT_PLAN = { list: null, shown: null, next: null };

// How far a drawn dot reaches from its centre, its bloom and anti-aliasing included.
const reach = (p, i) => Math.max(p.size[i] / 2, p.bloom[i] > 0 ? p.size[i] * (2.6 + 2.4 * p.bloom[i]) : 0) + 1;

function sameDot(p, q, i) {
  if (p.a[i] !== q.a[i]) return false;
  return p.a[i] === 0 || (p.x[i] === q.x[i] && p.y[i] === q.y[i] && p.size[i] === q.size[i] && p.fill[i] === q.fill[i] &&
    p.bloom[i] === q.bloom[i] && p.dim[i] === q.dim[i]);
}

function layOutDots(list, plan, ghost, mul, f) {
  if (plan.list !== list) {
    // Another list: what the last one drew goes, and every dot of this one is new.
    if (plan.shown && plan.shown.box) damaged(...plan.shown.box);
    plan.list = list;
    plan.shown = dotArrays(list.length);
    plan.next = dotArrays(list.length);
  }
  const p = plan.next, shown = plan.shown;
  const ca = Math.cos(angle), sa = Math.sin(angle), t = f.t;
  let bx0 = Infinity, by0 = Infinity, bx1 = -Infinity, by1 = -Infinity;
  let cx0 = Infinity, cy0 = Infinity, cx1 = -Infinity, cy1 = -Infinity;
  for (let i = 0; i < list.length; i++) {
    const d = list[i];
    const x = d.x * ca - d.z * sa, z = d.x * sa + d.z * ca, y = d.y;
    let g = 0, g2 = 0, heat = 0;
    if (!ghost) {
      g = d.g;
      g2 = d.g2;
      if (g > 0.002) d.g = g * f.gdec;
      if (g2 > 0.002) d.g2 = g2 * f.g2dec;
      d.h += (d.ht - d.h) * f.hlerp;
      heat = d.h * f.heatGate;
    }
    let lift = 1 + 0.16 * g + 0.05 * g2;
    if (g > 0.05) lift *= 1 + 0.03 * g * Math.sin(15 * t + d.p1);
    let sx = x * lift, sy = y * lift;
    const sz = z * lift;
    if (g2 > 0) {
      sx += 0.012 * g2 * Math.sin(31 * t + d.p1);
      sy += 0.012 * g2 * Math.sin(27 * t + d.p2);
    }
    const depth = (sz + 1) / 2;
    const shade = 0.22 + 0.78 * Math.max(0, x * LIGHT[0] + y * LIGHT[1] + z * LIGHT[2]);
    const mutedK = d.m ? 0.4 : 1;
    let a = Math.min(1, shade * (0.3 + 0.7 * depth) * f.mixK * 1.25 * f.lift) * f.dim * mul;
    if (d.m) a *= 0.35;
    if (heat > 0.01) a = Math.max(a, heat * f.heatVis * (0.72 + 0.28 * Math.sin(6.5 * t + d.p3)) * f.dim * mutedK);
    a = Math.max(a, (0.9 * g + 0.35 * g2) * f.dim * mutedK);
    p.a[i] = 0;
    if (a >= 0.03) {
      let r = 222, gg = 228, b = 255;
      if (!ghost && d.c && colorAmt > 0.01) {
        const mv = colorAmt * (0.46 + 0.54 * Math.min(1, 1.3 * g + 0.5 * g2 + 0.9 * heat)) * (1 - 0.5 * frzT);
        r += (d.c[0] + (255 - d.c[0]) * 0.1 - r) * mv;
        gg += (d.c[1] + (255 - d.c[1]) * 0.1 - gg) * mv;
        b += (d.c[2] + (255 - d.c[2]) * 0.1 - b) * mv;
      }
      if (frzT > 0.01) {
        r += (140 - r) * 0.35 * frzT;
        gg += (200 - gg) * 0.2 * frzT;
        b += (255 - b) * 0.35 * frzT;
      }
      if (d.m) {
        r = 0.55 * r + 40;
        gg = 0.55 * gg + 40;
        b = 0.55 * b + 48;
      }
      p.x[i] = CX + sx * f.sc;
      p.y[i] = CY + sy * f.sc;
      p.size[i] = d.s * (1.2 + 0.7 * depth) * (1 + 0.8 * g + 0.2 * g2 + 0.5 * heat) * (ghost && hasMap ? 0.8 : 1);
      // The alpha goes in the global alpha, in the same steps of 1/255, so that consecutive dots of
      // one colour share one string: a canvas parses every new colour string it is given.
      p.a[i] = Math.round(a * 255);
      p.fill[i] = rgba(r, gg, b, 1);
      p.bloom[i] = g > 0.2 ? g : 0;
      p.dim[i] = p.bloom[i] > 0 ? f.dim : 0;
      const e = reach(p, i);
      bx0 = Math.min(bx0, p.x[i] - e);
      by0 = Math.min(by0, p.y[i] - e);
      bx1 = Math.max(bx1, p.x[i] + e);
      by1 = Math.max(by1, p.y[i] + e);
    }
    if (sameDot(p, shown, i)) continue;
    for (const q of [p, shown]) {
      if (q.a[i] === 0) continue;
      const e = reach(q, i);
      cx0 = Math.min(cx0, q.x[i] - e);
      cy0 = Math.min(cy0, q.y[i] - e);
      cx1 = Math.max(cx1, q.x[i] + e);
      cy1 = Math.max(cy1, q.y[i] + e);
    }
  }
  p.box = bx1 > bx0 ? [bx0, by0, bx1, by1] : null;
  damaged(cx0, cy0, cx1, cy1);
  plan.next = shown;
  plan.shown = p;
}

function paintDots(plan) {
  const p = plan.shown, list = plan.list;
  // Thousands of dots a frame: the canvas's state is set only when it changes.
  let alpha = -1, fill = null;
  for (let i = 0; i < list.length; i++) {
    if (p.a[i] === 0) continue;
    if (p.a[i] !== alpha) ctx.globalAlpha = (alpha = p.a[i]) / 255;
    if (p.fill[i] !== fill) ctx.fillStyle = fill = p.fill[i];
    const size = p.size[i];
    ctx.fillRect(p.x[i] - size / 2, p.y[i] - size / 2, size, size);
    if (p.bloom[i] > 0) {
      bloom(list[i], p.x[i], p.y[i], size, p.bloom[i], p.dim[i]);
      alpha = -1;
      fill = null;
    }
  }
  ctx.globalAlpha = 1;
}

function bloom(d, px, py, size, g, dim) {
  ctx.globalAlpha = 1;
  const c = d.c || [222, 228, 255];
  const rad = size * (2.6 + 2.4 * g);
  const grad = ctx.createRadialGradient(px, py, 0, px, py, rad);
  grad.addColorStop(0, rgba(c[0], c[1], c[2], 0.6 * g * dim));
  grad.addColorStop(0.4, rgba(c[0], c[1], c[2], 0.2 * g * dim));
  grad.addColorStop(1, rgba(c[0], c[1], c[2], 0));
  ctx.fillStyle = grad;
  ctx.beginPath();
  ctx.arc(px, py, rad, 0, Math.PI * 2);
  ctx.fill();
  const core = 0.56 * size;
  ctx.fillStyle = rgba(255, 255, 255, Math.min(1, 1.2 * (g - 0.2)) * dim);
  ctx.fillRect(px - core / 2, py - core / 2, core, core);
}
