// ---------------------------------------------------------------------------------------------
// Settings panel.
let settingsRefs = {};

function seg(text, onClick, cls) {
  return button(cls ? 'seg ' + cls : 'seg', text, onClick);
}

function settingsRow(label, second, controls) {
  const r = el('div', 'sr');
  const l = el('div', controls.wide ? 'sl short' : 'sl', label);
  if (second !== undefined) {
    const s = el('small', null, second);
    l.append(s);
    r.second = s;
  }
  const g = controls.wide ? controls.wide : el('div', 'segs');
  if (!controls.wide) g.append(...controls);
  r.append(l, g);
  return r;
}

function flip(id) {
  TV[id] = TV[id] > 0.5 ? 0 : 1;
  send({ type: 'setParam', id, value: TV[id] });
  syncSettingsLive();
}

function renderSettings() {
  const p = $('sp');
  p.replaceChildren();
  const head = el('div', 'ph', 'SETTINGS');
  if (settings.version) head.title = 'Orvelant Vimra ' + settings.version + (settings.build ? ' · build ' + settings.build : '');
  const body = el('div', 'scr');
  const R = {};
  const sec = t => body.append(el('div', 'sh', t));
  const row = (...a) => { const r = settingsRow(...a); body.append(r); return r; };

  sec('MATCHER');
  R.oneShot = seg('ONESHOT', () => flip('oneShot'));
  R.useMel = seg('MEL', () => flip('useMel'));
  R.stereoLink = seg('STEREO', () => flip('stereoLink'));
  for (const id of ['oneShot', 'useMel', 'stereoLink']) R[id].title = SWITCH_TIPS[id];
  row('SWITCHES', 'ONE-SHOT STARTS · MEL BANDS · STEREO OR DUAL MONO', [R.oneShot, R.useMel, R.stereoLink]);
  R.blocks = ['1024', '2048', '4096'].map((t, i) => seg(t, () => {
    TV.internalBlock = i / 2;
    send({ type: 'setParam', id: 'internalBlock', value: i / 2 });
    syncSettingsLive();
  }));
  row('BLOCK', 'HEADROOM FOR THE MATCHER · SMALLER = LOWER LATENCY', R.blocks);

  sec('LIVE');
  R.freeze = seg('FREEZE', toggleFreeze, 'ice');
  R.reset = seg('RESET', resetMatcher);
  row('FREEZE / RESET', 'F AND R KEYS · THE MATCHER DRIFTS · SCATTER THE PARTICLES', [R.freeze, R.reset]);
  R.undo = seg('UNDO', undo);
  R.redo = seg('REDO', redo);
  row('UNDO / REDO', '⌘Z · ⇧⌘Z', [R.undo, R.redo]);

  sec('GAIN');
  row('INPUT', undefined, { wide: makeFader('inputGain', true) });
  row('OUTPUT', undefined, { wide: makeFader('outputGain', true) });

  sec('PERFORMANCE');
  R.at = ['OFF', 'ON'].map((t, i) => seg(t, () => {
    settings.autoThrottle = i;
    send({ type: 'setParam', id: 'autoThrottle', value: i });
    syncSettingsLive();
  }));
  row('AUTO-THROTTLE', 'LOWER PARTICLES WHEN THE CPU CANNOT KEEP UP', R.at);
  const rams = [1, 2, 4, 8].map(gb => {
    const b = seg(gb === 8 ? '8 GB' : String(gb), () => {
      send({ type: 'setSetting', key: 'ramGB', value: gb });
      if (!NATIVE) {
        settings.ramGB = gb;
        renderSettings();
      }
    });
    b.classList.toggle('lit', settings.ramGB === gb);
    return b;
  });
  row('SAMPLE RAM', 'FILES BEYOND THE BUDGET ARE REFUSED', rams);
  const clearCache = seg('CLEAR', () => {
    send({ type: 'clearCache' });
    clearCache.textContent = 'CLEARED';
    setTimeout(() => { clearCache.textContent = 'CLEAR'; }, 900);
  });
  const cacheRow = row('ANALYSIS CACHE', shortPath(settings.cache), [seg('FOLDER…', () => send({ type: 'chooseCache' })), clearCache]);
  cacheRow.second.title = settings.cache;
  row('LOG', 'LOG.TXT MAY CONTAIN SAMPLE PATHS', [seg('OPEN FOLDER', () => send({ type: 'openLogs' }))]);

  R.sst = el('div');
  R.sst.id = 'sst';
  p.append(head, body, R.sst);
  settingsRefs = R;
  syncSettingsLive();
  renderStatusLine();
}

// Applies arriving values to an open settings panel without rebuilding it, so a gain fader being
// dragged stays where it is.
function syncSettingsLive() {
  const R = settingsRefs;
  if (openPanel !== 'sp' || !R.sst) return;
  R.oneShot.classList.toggle('lit', TV.oneShot > 0.5);
  R.useMel.classList.toggle('lit', TV.useMel > 0.5);
  R.stereoLink.classList.toggle('lit', TV.stereoLink > 0.5);
  R.stereoLink.textContent = TV.stereoLink > 0.5 ? 'STEREO' : 'DUAL';
  const block = Math.round(clamp01(num(TV.internalBlock, 0.5)) * 2);
  R.blocks.forEach((b, i) => b.classList.toggle('lit', i === block));
  R.freeze.classList.toggle('lit', frozen);
  R.undo.classList.toggle('off', !undoOk);
  R.redo.classList.toggle('off', !redoOk);
  R.at.forEach((b, i) => b.classList.toggle('lit', (settings.autoThrottle ? 1 : 0) === i));
  renderStatusLine();
}

function statusText() {
  const parts = [];
  // Why the standalone program hears or plays nothing comes first: it explains the silence.
  if (settings.audio) parts.push(settings.audio.toUpperCase());
  if (corpus.loading) parts.push('ANALYSING ' + Math.round(corpus.progress * 100) + '%');
  else if (corpus.files.some(f => f.st === 'done')) parts.push(corpus.summary.toUpperCase());
  else parts.push('NO SAMPLES');
  if (status.lat > 0) parts.push('LATENCY ' + Math.round(status.lat) + ' MS');
  parts.push('CPU ' + Math.round(clamp01(status.cpu) * 100) + '%');
  parts.push(status.drops + ' DROP' + (status.drops === 1 ? '' : 'S'));
  if (status.throttled) parts.push('THROTTLED TO ' + status.effP);
  return parts.filter(Boolean).join(' · ');
}

function renderStatusLine() {
  const s = settingsRefs.sst;
  if (openPanel !== 'sp' || !s) return;
  s.textContent = statusText();
  s.classList.toggle('warn', status.throttled || status.drops > 0 || !!settings.audio);
  s.classList.toggle('wrap', !!settings.audio);
}
