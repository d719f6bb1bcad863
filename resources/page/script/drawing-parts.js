// The other parts of the picture: each compares what it draws now (a key) with what it drew in
// the last painted frame and marks its box when they differ.
const shownKeys = new Map();
function layOutPart(name, key, box) {
  const shown = shownKeys.get(name);
  if (shown && shown.key === key) return;
  for (const b of [shown && shown.box, box]) if (b) damaged(...b);
  shownKeys.set(name, { key, box });
}

// The ring's strokes this frame: the whole circle (band -1), then the arcs of the bands that show,
// each as [alpha, width, band]. Laying it out eases the bands, once per drawn frame.
let ringStrokes = [];
function layOutRing(dim) {
  let top = 0;
  for (let i = 0; i < 64; i++) {
    bands[i] += (bandT[i] - bands[i]) * (bandT[i] > bands[i] ? 0.5 : 0.12);
    top = Math.max(top, bands[i]);
  }
  ringStrokes = [[(0.11 + 0.5 * dropT) * dim, 1 + dropT, -1]];
  if (top > 0.03 && !bypassed) {
    for (let i = 0; i < 64; i++) {
      const lv = bands[i];
      if (lv >= 0.04) ringStrokes.push([(0.55 * lv + 0.25 * lv * lv) * (1 - 0.6 * frzT) * dim, 1 + 1.8 * lv, i]);
    }
  }
  return ringStrokes.join(';');
}

function drawRing() {
  const step = Math.PI * 2 / 64;
  ctx.lineCap = 'butt';
  for (const [alpha, width, band] of ringStrokes) {
    ctx.strokeStyle = rgba(228, 232, 245, alpha);
    ctx.lineWidth = width;
    ctx.beginPath();
    if (band < 0) ctx.arc(CX, CY, RING, 0, Math.PI * 2);
    else ctx.arc(CX, CY, RING, -Math.PI / 2 + band * step, -Math.PI / 2 + band * step + 1.02 * step);
    ctx.stroke();
  }
}

const RING_BOX = [CX - RING - 4, CY - RING - 4, CX + RING + 4, CY + RING + 4];
const knobBox = k => [k.x - k.r - 6, k.y - k.r - 6, k.x + k.r + 6, k.y + k.r + 20];
const knobKey = k => [fmtVal(k.id, PT[k.id]), clamp01(num(PV[k.id], 0)), k.hot].join('|');

function drawKnob(k) {
  const p = PBYID.get(k.id), v = clamp01(num(PV[k.id], 0)), hot = k.hot;
  ctx.beginPath();
  ctx.arc(k.x, k.y, k.r - 5, 0, Math.PI * 2);
  ctx.fillStyle = hot > 0.5 ? '#13151E' : '#0E0F14';
  ctx.fill();
  ctx.strokeStyle = rgba(255, 255, 255, 0.06 + 0.08 * hot);
  ctx.lineWidth = 1;
  ctx.stroke();
  const a0 = Math.PI * 0.75, sweep = Math.PI * 1.5;
  ctx.lineCap = 'round';
  ctx.beginPath();
  ctx.arc(k.x, k.y, k.r, a0, a0 + sweep);
  ctx.strokeStyle = 'rgba(255,255,255,0.09)';
  ctx.lineWidth = 2.5;
  ctx.stroke();
  const c = PARAM_RGB.get(p.col);
  if (v > 0) {
    ctx.beginPath();
    ctx.arc(k.x, k.y, k.r, a0, a0 + sweep * v);
    ctx.strokeStyle = rgba(c[0], c[1], c[2], 0.72 + 0.28 * hot);
    ctx.lineWidth = 3;
    ctx.stroke();
  }
  const ha = a0 + sweep * v;
  ctx.beginPath();
  ctx.arc(k.x + k.r * Math.cos(ha), k.y + k.r * Math.sin(ha), 2.4 + 0.6 * hot, 0, Math.PI * 2);
  ctx.fillStyle = '#F2F4FF';
  ctx.fill();
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  ctx.font = '600 10px ' + FONT;
  setSpacing(0.04, 10);
  ctx.fillStyle = rgba(238, 242, 255, 0.72 + 0.28 * hot);
  ctx.fillText(fmtVal(k.id, PT[k.id]), k.x, k.y + 0.5);
  ctx.font = '600 7.5px ' + FONT;
  setSpacing(0.14, 7.5);
  ctx.fillStyle = rgba(c[0], c[1], c[2], 0.55 + 0.45 * hot);
  ctx.fillText(p.name, k.x, k.y + k.r + 12);
}

function drawFooterLine(t) {
  if (hasMap && energyS > 0.002 && !bypassed) {
    const k = Math.min(1, 2.5 * energyS), tt = reducedMotion.matches ? 0 : t;
    for (let x = 0; x < 600; x += 3) {
      const spark = 0.5 + 0.5 * Math.sin(40 * x / 600 - 3.2 * tt);
      ctx.fillStyle = rgba(190, 200, 255, (0.06 + 0.22 * spark * spark) * k);
      ctx.fillRect(x, FOOT_Y, 3, 1);
    }
  } else {
    ctx.fillStyle = 'rgba(255,255,255,0.07)';
    ctx.fillRect(0, FOOT_Y, 600, 1);
  }
}

function centreWord(t) {
  const files = corpus.files;
  if (dropT > 0.05) return ['DROP TO ADD SAMPLES', dropT];
  if (!files.length) return ['LOAD SAMPLES', hoverSphere ? 1 : 0.45 + 0.3 * breathe(t)];
  if (corpus.loading) return ['ANALYSING ' + Math.round(corpus.progress * 100) + '%', 0.8];
  if (!hasMap && corpus.mapping) return ['MAPPING', 0.6 + 0.2 * breathe(t)];
  if (!hasMap && !files.some(f => f.st === 'done')) return ['NOTHING LOADED', 0.5];
  return null;
}

function drawCentreWord(t) {
  const w = centreWord(t);
  if (!w) return;
  const [text, alpha] = w;
  ctx.font = '600 9.5px ' + FONT;
  setSpacing(0.3, 9.5);
  const tw = ctx.measureText(text).width;
  const pw = tw + 28, ph = 24, x0 = CX - pw / 2, y0 = CY - ph / 2;
  ctx.globalAlpha = clamp01(alpha);
  ctx.fillStyle = 'rgba(8,9,12,0.72)';
  ctx.beginPath();
  ctx.moveTo(x0 + 12, y0);
  ctx.arc(x0 + pw - 12, y0 + 12, 12, -Math.PI / 2, Math.PI / 2);
  ctx.arc(x0 + 12, y0 + 12, 12, Math.PI / 2, Math.PI * 1.5);
  ctx.closePath();
  ctx.fill();
  ctx.fillStyle = 'rgb(238,240,255)';
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  // Spacing is added after every letter, the last included: shift by half of it to stay centred.
  ctx.fillText(text, CX + ('letterSpacing' in ctx ? 0.15 * 9.5 : 0), CY + 0.5);
  ctx.globalAlpha = 1;
}

const FOOTER_BOX = [0, FOOT_Y - 1, 600, FOOT_Y + 2];
const footerKey = t => (hasMap && energyS > 0.002 && !bypassed ? Math.min(1, 2.5 * energyS) + ',' + (reducedMotion.matches ? 0 : t) : '');
const DEBUG_BOX = [8, 62, 600, 92];

const wordWidths = new Map();
function wordBox(text) {
  if (!wordWidths.has(text)) {
    ctx.font = '600 9.5px ' + FONT;
    setSpacing(0.3, 9.5);
    wordWidths.set(text, ctx.measureText(text).width);
  }
  const pw = wordWidths.get(text) + 28;
  return [CX - pw / 2 - 2, CY - 14, CX + pw / 2 + 2, CY + 14];
}

function drawDebug() {
  ctx.font = '10px monospace';
  setSpacing(0, 10);
  ctx.textAlign = 'left';
  ctx.textBaseline = 'top';
  ctx.fillStyle = '#FF00FF';
  ctx.fillText('dots ' + DOTS.length + ' · map ' + (hasMap ? 'yes' : 'no') + ' · colour ' + colorAmt.toFixed(2) +
    ' · energyS ' + energyS.toFixed(3), 10, 64);
  ctx.fillText('hits ' + counters.hits + ' · heat ' + counters.heat + ' · viz ' + counters.viz + ' · files ' +
    corpus.files.length + ' · ' + (NATIVE ? 'native' : 'mock'), 10, 77);
}
