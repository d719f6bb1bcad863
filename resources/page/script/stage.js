// ---------------------------------------------------------------------------------------------
// Stage and scaling: the stage is laid out in 600 x 640 units and zoomed to the window, so text is
// laid out again at every size; the canvas backing store follows the real display pixels.
const stage = $('stage');
const cv = $('cv');
const screen = cv.getContext('2d');
// The picture is drawn on a canvas of its own and copied to the screen where it changed.
const picture = document.createElement('canvas');
const ctx = picture.getContext('2d');
const view = { s: 1, ox: 0, oy: 0, k: 1 };

function fit() {
  const w = window.innerWidth, h = window.innerHeight;
  let s = Math.min(w / 600, h / 640);
  if (!(s > 0) || !Number.isFinite(s)) s = 1;
  view.s = s;
  view.ox = (w - 600 * s) / 2;
  view.oy = (h - 640 * s) / 2;
  stage.style.zoom = String(s);
  stage.style.left = view.ox / s + 'px';
  stage.style.top = view.oy / s + 'px';
  view.k = Math.min(4, s * (window.devicePixelRatio || 1));
  const bw = Math.max(1, Math.round(600 * view.k)), bh = Math.max(1, Math.round(640 * view.k));
  for (const c of [cv, picture]) {
    if (c.width !== bw || c.height !== bh) {
      c.width = bw;
      c.height = bh;
    }
  }
}

const stagePoint = e => [(e.clientX - view.ox) / view.s, (e.clientY - view.oy) / view.s];
