// ---------------------------------------------------------------------------------------------
// Faders.
const faders = [];

function makeFader(id, wide) {
  const p = PBYID.get(id);
  const f = el('div', wide ? 'fd wide' : 'fd');
  const rgb = PARAM_RGB.get(p.col).join(',');
  f.style.setProperty('--c', p.col);
  f.style.setProperty('--cb', 'rgba(' + rgb + ',0.55)');
  f.style.setProperty('--cf', 'rgba(' + rgb + ',0.20)');
  const fill = el('i', 'fill');
  const vt = el('span', 'vt');
  f.append(fill, el('span', 'nm', p.name), vt);
  if (!wide) f.append(el('i', 'ch u'), el('i', 'ch d'));
  const fader = { id, f, fill, vt };
  faders.push(fader);

  let drag = null;
  const end = () => {
    if (!drag) return;
    drag = null;
    send({ type: 'gesture', id, begin: false });
    hold(id, 450);
  };
  f.addEventListener('pointerdown', e => {
    if (e.button !== 0) return;
    drag = { x: e.clientX, y: e.clientY, v: num(PV[id], 0), shift: e.shiftKey };
    try { f.setPointerCapture(e.pointerId); } catch (err) { /* a synthetic pointer cannot be captured */ }
    send({ type: 'gesture', id, begin: true });
    hold(id, Infinity);
    refreshControls(id);
    hideTip();
  });
  f.addEventListener('pointermove', e => {
    if (!drag) return;
    if (!(e.buttons & 1)) return end();
    if (e.shiftKey !== drag.shift) drag = { x: e.clientX, y: e.clientY, v: num(PV[id], 0), shift: e.shiftKey };
    const dy = (drag.y - e.clientY) / view.s, dx = (e.clientX - drag.x) / view.s;
    let dv = dy / 120;
    if (wide && Math.abs(dx) > Math.abs(dy)) dv = dx / Math.max(1, f.offsetWidth);
    setValue(id, drag.v + dv * (drag.shift ? 0.25 : 1));
  });
  f.addEventListener('pointerup', end);
  f.addEventListener('pointercancel', end);
  f.addEventListener('lostpointercapture', end);
  f.addEventListener('dblclick', () => resetValue(id));
  f.addEventListener('wheel', e => wheelStep(id, e), { passive: false });
  f.addEventListener('pointerenter', () => {
    if (drag) return;
    const b = stageBox(f);
    tipTarget('f:' + id + (wide ? ':wide' : ''), p.tip, b.x + b.w / 2, b.y);
  });
  f.addEventListener('pointerleave', () => tipLeave('f:' + id + (wide ? ':wide' : '')));
  fader.end = end;
  paintFader(fader);
  return f;
}

// An element's box in stage units, from layout offsets (unaffected by how the engine reports
// rectangles under zoom) less the scrolling of its containers.
function stageBox(elm) {
  let x = 0, y = 0;
  for (let n = elm; n && n !== stage; n = n.offsetParent) {
    x += n.offsetLeft;
    y += n.offsetTop;
  }
  for (let n = elm.parentElement; n && n !== stage; n = n.parentElement) {
    x -= n.scrollLeft;
    y -= n.scrollTop;
  }
  return { x, y, w: elm.offsetWidth, h: elm.offsetHeight };
}

function paintFader(fd) {
  const v = clamp01(num(PV[fd.id], 0));
  fd.fill.style.width = (v * 100).toFixed(2) + '%';
  fd.vt.textContent = fmtVal(fd.id, PT[fd.id]);
  fd.f.classList.toggle('held', isHeld(fd.id));
}

function refreshControls(id) {
  for (let i = faders.length - 1; i >= 0; i--) {
    if (!faders[i].f.isConnected) faders.splice(i, 1);
    else if (faders[i].id === id) paintFader(faders[i]);
  }
}
