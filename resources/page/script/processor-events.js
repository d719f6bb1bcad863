// ---------------------------------------------------------------------------------------------
// The processor's events.
function applyP(p) {
  if (!p || typeof p !== 'object') return;
  let switched = false;
  for (const id of Object.keys(p)) {
    const e = p[id];
    if (!Array.isArray(e)) continue;
    const v = num(e[0], NaN);
    if (id === 'bypass') {
      if (Number.isFinite(v) && (v > 0.5) !== bypassed) showBypass(v > 0.5);
    } else if (PBYID.has(id)) {
      if (Number.isFinite(v) && !isHeld(id) && !(knobDrag && knobDrag.id === id)) PV[id] = clamp01(v);
      if (typeof e[1] === 'string') PT[id] = e[1];
      refreshControls(id);
    } else if (has(TV, id) && Number.isFinite(v) && TV[id] !== v) {
      TV[id] = v;
      switched = true;
    }
  }
  if (switched) syncSettingsLive();
}

function takeUndoFlags(o) {
  let changed = false;
  if (typeof o.undoOk === 'boolean' && o.undoOk !== undoOk) { undoOk = o.undoOk; changed = true; }
  if (typeof o.redoOk === 'boolean' && o.redoOk !== redoOk) { redoOk = o.redoOk; changed = true; }
  return changed;
}

const HANDLERS = {
  state(o) {
    clearTimeout(readyRepeat);
    applyP(o.p);
    frozen = o.frozen === true;
    undoOk = o.undoOk === true;
    redoOk = o.redoOk === true;
    presetName = str(o.preset);
    labelPresets();
    status.lat = num(o.latencyMs, 0);
    syncSettingsLive();
    send({ type: 'presets' });
    send({ type: 'corpus' });
    send({ type: 'settings' });
  },
  viz(o) {
    counters.viz++;
    applyP(o.p);
    let live = takeUndoFlags(o);
    if (typeof o.frozen === 'boolean' && o.frozen !== frozen) { frozen = o.frozen; live = true; }
    if (live) syncSettingsLive();
    if (Array.isArray(o.bands)) ringTargets(o.bands);
    if (o.energy !== undefined) energy = clamp01(num(o.energy, 0));
    if (Array.isArray(o.hits)) applyHits(o.hits);
    if (Array.isArray(o.heat)) applyHeat(o.heat);
    if (o.aud && typeof o.aud === 'object') applyAudition(o.aud);
    status.cpu = num(o.cpu, 0);
    status.drops = num(o.drops, 0);
    status.throttled = o.throttled === true;
    status.effP = num(o.effP, 0);
    if (typeof o.latencyMs === 'number' && Number.isFinite(o.latencyMs)) status.lat = o.latencyMs;
    if (frameCount % 15 === 0) renderStatusLine();
    if (typeof o.loading === 'boolean') {
      const mapping = o.mapping === true, progress = clamp01(num(o.progress, 0));
      if (o.loading !== corpus.loading || mapping !== corpus.mapping || Math.abs(progress - corpus.progress) > 0.01) {
        corpus.loading = o.loading;
        corpus.mapping = mapping;
        corpus.progress = progress;
        labelSamples();
        syncProgress();
      }
    }
  },
  map(o) {
    buildDots(o);
  },
  corpus(o) {
    const files = (Array.isArray(o.files) ? o.files : []).map(f => {
      f = obj(f);
      return {
        name: str(f.name), path: str(f.path), st: str(f.st), muted: f.muted === true, soloed: f.soloed === true,
        sec: num(f.sec, 0), b: num(f.b, -1), msg: str(f.msg),
      };
    });
    corpus = {
      files, summary: str(o.summary), loading: o.loading === true, progress: clamp01(num(o.progress, 0)),
      mapping: o.mapping === true, scanning: o.scanning === true, factory: o.factory === true,
    };
    labelSamples();
    if (openPanel === 'cp') renderCorpus();
    if (!files.length) dropDots();
    else if (Array.isArray(o.dis) && hasMap) markMuted(o.dis);
  },
  presets(o) {
    presets = {
      factory: (Array.isArray(o.factory) ? o.factory : []).filter(n => typeof n === 'string'),
      user: (Array.isArray(o.user) ? o.user : []).filter(n => typeof n === 'string'),
    };
    if (typeof o.current === 'string') {
      presetName = o.current;
      labelPresets();
    }
    if (openPanel === 'pp') renderPresets();
  },
  presetSave(o) {
    answerPresetSave(str(o.name), str(o.result));
  },
  locateRefused(o) {
    refuseLocate(str(o.name));
  },
  settings(o) {
    settings = {
      autoThrottle: o.autoThrottle === true ? 1 : 0, ramGB: num(o.ramGB, 0) || 2, cache: str(o.cache),
      version: str(o.version), build: str(o.build), audio: str(o.audio),
    };
    if (openPanel === 'sp') renderSettings();
  },
  ptext(o) {
    const id = str(o.id);
    if (!PBYID.has(id)) return;
    if (typeof o.t === 'string') PT[id] = o.t;
    refreshControls(id);
  },
  drop(o) {
    dropOver = o.over === true;
    $('cp').classList.toggle('drop', dropOver);
  },
};

function handle(name, payload) {
  if (!has(HANDLERS, name)) return;
  try {
    HANDLERS[name](obj(payload));
  } catch (e) {
    console.error('event', name, e);
  }
}
