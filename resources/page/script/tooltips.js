// ---------------------------------------------------------------------------------------------
// Tooltips: shown after the pointer has rested on one target for more than 600 ms.
const tip = $('tip');
let tipKey = null, tipTimer = 0;

function tipTarget(key, text, x, y) {
  if (key === tipKey) return;
  hideTip();
  tipKey = key;
  tipTimer = setTimeout(() => showTip(text, x, y), 600);
}

function tipLeave(key) {
  if (key === tipKey) hideTip();
}

function hideTip() {
  clearTimeout(tipTimer);
  tipKey = null;
  tip.classList.remove('show');
}

function showTip(text, x, y) {
  tip.textContent = text;
  // Measured at the stage's left edge: left where the previous tip was, it would be laid out in
  // the room that place leaves and come out narrower, or wrapped.
  tip.style.left = '0px';
  tip.style.top = '0px';
  tip.classList.add('show');
  const w = tip.offsetWidth;
  tip.style.left = Math.max(8, Math.min(600 - 8 - w, x - w / 2)) + 'px';
  // One line of tip is 22 high, so its top is 30 above the point; longer tips grow upwards.
  tip.style.top = Math.max(6, y - 8 - tip.offsetHeight) + 'px';
}

function tipOn(elm, key, text, x, y) {
  elm.addEventListener('pointerenter', () => tipTarget(key, text, x, y));
  elm.addEventListener('pointerleave', () => tipLeave(key));
}
