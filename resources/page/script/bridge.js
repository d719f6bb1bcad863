// ---------------------------------------------------------------------------------------------
// Bridge: the editor's injected script defines the backend only when the page was opened with its
// token; anywhere else (a plain browser, a static server) the page runs on made-up data.
const BE = (window.__JUCE__ && window.__JUCE__.backend) || null;
const NATIVE = !!BE;

function send(msg) {
  msg.v = 1;
  if (!NATIVE) return;
  try { BE.emitEvent('ui', msg); } catch (e) { /* the bridge reports its own failures */ }
}
