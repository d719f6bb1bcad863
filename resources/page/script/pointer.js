// ---------------------------------------------------------------------------------------------
// Pointer on the canvas: knobs and the sphere.
function knobAt(x, y) {
  return KNOBS.find(k => Math.hypot(x - k.x, y - k.y) <= k.r + 8) || null;
}
const inSphere = (x, y) => Math.hypot(x - CX, y - CY) <= R_SPHERE;
const sphereTip = () => (corpus.files.length ? 'The Samples · Every Dot Is a Group of Grains · Dots Bloom as They Play · The Shimmer Is the Matcher Thinking' : 'Click to Load Samples');

function endKnobDrag() {
  if (!knobDrag) return;
  send({ type: 'gesture', id: knobDrag.id, begin: false });
  knobDrag = null;
}

cv.addEventListener('pointerdown', e => {
  if (e.button === 2) return;
  closePanels();
  const [x, y] = stagePoint(e);
  const k = knobAt(x, y);
  if (k && e.button === 0) {
    knobDrag = { id: k.id, y: e.clientY, v: num(PV[k.id], 0), shift: e.shiftKey };
    try { cv.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer cannot be captured */ }
    send({ type: 'gesture', id: k.id, begin: true });
    hideTip();
  } else if (inSphere(x, y) && !corpus.files.length) {
    openPanelNamed('cp');
  }
});

cv.addEventListener('pointermove', e => {
  const [x, y] = stagePoint(e);
  if (knobDrag) {
    if (!(e.buttons & 1)) return endKnobDrag();
    if (e.shiftKey !== knobDrag.shift) knobDrag = { id: knobDrag.id, y: e.clientY, v: num(PV[knobDrag.id], 0), shift: e.shiftKey };
    const dv = (knobDrag.y - e.clientY) / view.s / 140 * (knobDrag.shift ? 0.25 : 1);
    setValue(knobDrag.id, knobDrag.v + dv);
    return;
  }
  hoverKnob = knobAt(x, y);
  hoverSphere = !hoverKnob && inSphere(x, y);
  cv.style.cursor = hoverKnob || (hoverSphere && !corpus.files.length) ? 'pointer' : 'default';
  if (hoverKnob) tipTarget('k:' + hoverKnob.id, PBYID.get(hoverKnob.id).tip, hoverKnob.x, hoverKnob.y - hoverKnob.r);
  else if (hoverSphere) tipTarget('sphere:' + (corpus.files.length ? 1 : 0), sphereTip(), CX, CY - 56);
  else if (tipKey && (tipKey.startsWith('k:') || tipKey.startsWith('sphere'))) hideTip();
});

cv.addEventListener('pointerleave', () => {
  if (knobDrag) return;
  hoverKnob = null;
  hoverSphere = false;
  if (tipKey && (tipKey.startsWith('k:') || tipKey.startsWith('sphere'))) hideTip();
});
for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) cv.addEventListener(type, endKnobDrag);
window.addEventListener('blur', () => {
  endKnobDrag();
  for (const fd of faders) fd.end();
});

cv.addEventListener('dblclick', e => {
  const k = knobAt(...stagePoint(e));
  if (k) resetValue(k.id);
});

cv.addEventListener('wheel', e => {
  const k = knobAt(...stagePoint(e));
  if (k) wheelStep(k.id, e);
}, { passive: false });
