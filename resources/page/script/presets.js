// ---------------------------------------------------------------------------------------------
// Presets panel.
function loadPreset(name) {
  send({ type: 'loadPreset', name });
  if (!NATIVE) {
    presetName = name;
    labelPresets();
    if (openPanel === 'pp') renderPresets();
  }
}

function stepPreset(dir) {
  const list = presets.factory.concat(presets.user);
  if (!list.length) return;
  const at = list.indexOf(presetName);
  const next = at < 0 ? (dir > 0 ? 0 : list.length - 1) : (at + dir + list.length) % list.length;
  loadPreset(list[next]);
}

// A save under the name of a saved preset replaces it only once the user said so here: the processor
// answers every "savePreset" with "presetSave", whose result "exists" makes the panel ask.
let presetAsk = null;

function savePreset(raw, replace) {
  const name = raw.trim();
  if (!name) return;
  presetAsk = null;
  send(replace === true ? { type: 'savePreset', name, replace: true } : { type: 'savePreset', name });
  if (!NATIVE) {
    if (presets.factory.includes(name)) return answerPresetSave(name, 'factoryName');
    if (presets.user.includes(name) && replace !== true) return answerPresetSave(name, 'exists');
    if (!presets.user.includes(name)) presets.user.push(name);
    presetName = name;
    labelPresets();
    answerPresetSave(name, 'saved');
  }
}

function answerPresetSave(name, result) {
  presetAsk = result === 'saved' ? null : { name, result };
  if (openPanel === 'pp') renderPresets();
}

const PRESET_REFUSED = {
  factoryName: n => '“' + n.toUpperCase() + '” IS A FACTORY PRESET · CHOOSE ANOTHER NAME',
  badName: () => 'THIS NAME CANNOT BE A FILE NAME · CHOOSE ANOTHER',
  failed: () => 'THE PRESET COULD NOT BE WRITTEN',
};

// The question or refusal that answers the last save, or nothing.
function presetAnswer() {
  if (!presetAsk) return null;
  const { name, result } = presetAsk;
  if (result === 'exists') {
    const row = el('div', 'pask');
    row.id = 'pask';
    const yes = button('btn', 'REPLACE', () => savePreset(name, true));
    yes.id = 'preplace';
    const no = el('span', 'lnk', 'CANCEL');
    no.id = 'pcancel';
    no.addEventListener('click', () => answerPresetSave(name, 'saved'));
    row.append(el('span', 'tx', 'REPLACE THE SAVED “' + name.toUpperCase() + '”?'), no, yes);
    return row;
  }
  if (!has(PRESET_REFUSED, result)) return null;
  const row = el('div', 'pask bad');
  row.id = 'pask';
  row.append(el('span', 'tx', PRESET_REFUSED[result](name)));
  return row;
}

function deletePreset(name) {
  send({ type: 'deletePreset', name });
  if (!NATIVE) {
    presets.user = presets.user.filter(n => n !== name);
    if (openPanel === 'pp') renderPresets();
  }
}

function presetRow(name, user) {
  const r = el('div', name === presetName ? 'pr cur' : 'pr');
  r.append(el('span', 'nm', name.toUpperCase()));
  r.addEventListener('click', () => loadPreset(name));
  if (user) {
    const d = el('span', 'del', '×');
    d.title = 'Delete';
    d.addEventListener('click', e => {
      e.stopPropagation();
      arm(d, 'DELETE?', () => deletePreset(name));
    });
    r.append(d);
  }
  return r;
}

function renderPresets() {
  const p = $('pp');
  const old = $('pname');
  const typed = old ? old.value : '';
  const hadFocus = old && document.activeElement === old;
  p.replaceChildren();
  const list = el('div', 'scr');
  list.append(el('div', 'ph', 'FACTORY'));
  for (const n of presets.factory) list.append(presetRow(n, false));
  list.append(el('div', 'ph', 'SAVED'));
  if (!presets.user.length) list.append(el('div', 'note', 'NOTHING SAVED YET · A SAVED PRESET KEEPS THESE SETTINGS AND THE LOADED SAMPLES'));
  for (const n of presets.user) list.append(presetRow(n, true));

  const bar = el('div', 'psb');
  const field = el('input');
  field.id = 'pname';
  field.type = 'text';
  field.maxLength = 40;
  field.placeholder = 'NAME THIS PRESET';
  field.spellcheck = false;
  field.autocomplete = 'off';
  field.value = typed;
  field.addEventListener('keydown', e => {
    e.stopPropagation();
    if (e.key === 'Enter') savePreset(field.value);
    else if (e.key === 'Escape') closePanels();
  });
  field.addEventListener('input', () => {
    const ask = $('pask');
    presetAsk = null;
    if (ask) ask.remove();
  });
  const save = button('btn', 'SAVE', () => savePreset(field.value));
  save.id = 'psave';
  bar.append(field, save);
  p.append(list);
  const answer = presetAnswer();
  if (answer) p.append(answer);
  p.append(bar);
  if (hadFocus) field.focus();
}
