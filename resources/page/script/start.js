// ---------------------------------------------------------------------------------------------
// Start-up. "ready" goes again, less often each time, until the editor's "state" answers it: a
// page whose ready was lost would otherwise show no values until the window reloads it.
let readyRepeat = 0;
function sayReady(waitMs) {
  send({ type: 'ready' });
  if (NATIVE) readyRepeat = setTimeout(() => sayReady(Math.min(8000, 2 * waitMs)), waitMs);
}

fit();
window.addEventListener('resize', fit);
if (NATIVE) {
  for (const name of Object.keys(HANDLERS)) BE.addEventListener(name, payload => handle(name, payload));
  setInterval(() => send({ type: 'hb' }), 1000);
} else {
  mock.start();
}
labelPresets();
labelSamples();
requestAnimationFrame(frame);
sayReady(2000);
