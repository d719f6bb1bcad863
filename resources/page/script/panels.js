// ---------------------------------------------------------------------------------------------
// Top bar and panels.
const PANEL_BUTTON = { pp: 'pre', cp: 'cor', sp: 'set' };
const PANEL_REQUEST = { pp: 'presets', cp: 'corpus', sp: 'settings' };
let openPanel = null;
let armedMark = null;

function arm(elm, text, fire) {
  if (armedMark === elm) return fire();
  disarm();
  armedMark = elm;
  elm.dataset.rest = elm.textContent;
  elm.textContent = text;
  elm.classList.add('armed');
  if (elm.parentElement) elm.parentElement.classList.add('armed');
}

function disarm() {
  if (!armedMark) return;
  armedMark.textContent = armedMark.dataset.rest;
  armedMark.classList.remove('armed');
  if (armedMark.parentElement) armedMark.parentElement.classList.remove('armed');
  armedMark = null;
}

function openPanelNamed(name) {
  if (!has(PANEL_BUTTON, name)) return;
  closePanels();
  openPanel = name;
  $(name).classList.add('show');
  $(PANEL_BUTTON[name]).classList.add('open');
  send({ type: PANEL_REQUEST[name] });
  renderPanel(name);
  if (name === 'pp') setTimeout(() => { const f = $('pname'); if (f && openPanel === 'pp') f.focus(); }, 30);
}

function closePanels() {
  if (!openPanel) return;
  $(openPanel).classList.remove('show');
  $(PANEL_BUTTON[openPanel]).classList.remove('open');
  openPanel = null;
  armedMark = null;
  presetAsk = null;
  locateRefused = null;
  const f = document.activeElement;
  if (f && f.id === 'pname') f.blur();
}

function togglePanel(name) {
  if (openPanel === name) closePanels();
  else openPanelNamed(name);
}

function renderPanel(name) {
  armedMark = null;
  if (name === 'pp') renderPresets();
  else if (name === 'cp') renderCorpus();
  else renderSettings();
}

function labelPresets() {
  $('pre').querySelector('.nm').textContent = presetName ? presetName.toUpperCase() : 'PRESETS';
}

function labelSamples() {
  const b = $('cor');
  b.classList.toggle('has', corpus.files.some(f => f.st === 'done'));
  // An undefined force would make toggle flip the class instead of setting it.
  b.classList.toggle('busy', corpus.loading === true || corpus.mapping === true || corpus.scanning === true);
}

function showBypass(on) {
  bypassed = on;
  $('byp').classList.toggle('on', on);
  stage.classList.toggle('byp', on);
}

function toggleBypass() {
  showBypass(!bypassed);
  send({ type: 'setParam', id: 'bypass', value: bypassed ? 1 : 0 });
}

function toggleFreeze() {
  frozen = !frozen;
  send({ type: 'freeze', on: frozen });
  syncSettingsLive();
}

function resetMatcher() {
  send({ type: 'reset' });
  const b = settingsRefs.reset;
  if (b && b.isConnected) {
    b.classList.add('lit');
    setTimeout(() => b.classList.remove('lit'), 160);
  }
}

function undo() { if (undoOk) send({ type: 'undo' }); }
function redo() { if (redoOk) send({ type: 'redo' }); }
