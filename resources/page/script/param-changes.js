// ---------------------------------------------------------------------------------------------
// Parameter changes from the page: every control goes through these.
const wheelBursts = new Map();
const heldUntil = new Map();

function setValue(id, v) {
  v = clamp01(v);
  PV[id] = v;
  if (!NATIVE) PT[id] = mockText(id, v);
  send({ type: 'setParam', id, value: v });
  refreshControls(id);
}

function resetValue(id) {
  send({ type: 'resetParam', id });
  if (!NATIVE) setValue(id, id === 'mix' ? 1 : 0.5);
}

// A burst of wheel notches is one host gesture, closed 400 ms after the last notch.
function wheelStep(id, e) {
  e.preventDefault();
  const notches = e.deltaMode === 1 ? -e.deltaY / 3 : e.deltaMode === 2 ? -e.deltaY : -e.deltaY / 100;
  if (!notches) return;
  if (wheelBursts.has(id)) clearTimeout(wheelBursts.get(id));
  else send({ type: 'gesture', id, begin: true });
  wheelBursts.set(id, setTimeout(() => {
    wheelBursts.delete(id);
    send({ type: 'gesture', id, begin: false });
  }, 400));
  hold(id, 450);
  setValue(id, num(PV[id], 0) + notches * (e.shiftKey ? 0.0025 : 0.01));
}

// A control being dragged or stepped keeps its local value against arriving processor values.
function hold(id, ms) {
  heldUntil.set(id, ms === Infinity ? Infinity : performance.now() + ms);
  setTimeout(() => refreshControls(id), ms === Infinity ? 0 : ms + 5);
}

const isHeld = id => (heldUntil.get(id) || 0) > performance.now();
