// ---------------------------------------------------------------------------------------------
// Mock mode: made-up data and the development hooks, for work in an ordinary browser.
const mock = (() => {
  const rnd = xorshift(0xC0FFEE);
  const NAMES = ['kick_01.wav', 'snare_02.wav', 'hat_closed_01.wav', 'pad_02.wav', 'bell_03.wav', 'pluck_05.wav',
    'vowel_a_01.wav', 'vowel_o_03.wav', 'rain_01.wav', 'crackle_burst_02.wav', 'tom_01.wav', 'pad_04.wav'];

  function disabled() {
    const anySolo = corpus.files.some(f => f.soloed);
    const dis = [];
    for (const f of corpus.files) dis[f.ci] = f.muted || (anySolo && !f.soloed) ? 1 : 0;
    return dis;
  }

  function addFiles() {
    corpus = {
      files: NAMES.map((name, ci) => ({
        name, path: '/Users/me/Samples/' + name, st: 'done', muted: false, soloed: false,
        sec: 0.2 + 4 * rnd(), b: rnd(), msg: '', ci,
      })),
      summary: '12 files / 18.4 s', loading: false, progress: 0, mapping: false, scanning: false, factory: true,
    };
    const centres = corpus.files.map(() => [(rnd() * 2 - 1) * 0.8, (rnd() * 2 - 1) * 0.8]);
    const map = { n: 1500, x: [], y: [], b: [], f: [], l: [], m: [] };
    for (let i = 0; i < map.n; i++) {
      const fi = Math.floor(i * 12 / map.n), a = rnd() * Math.PI * 2, r = 0.28 * Math.sqrt(rnd());
      map.x.push(centres[fi][0] + r * Math.cos(a));
      map.y.push(centres[fi][1] + r * Math.sin(a));
      map.b.push(clamp01(corpus.files[fi].b + (rnd() * 2 - 1) * 0.15));
      map.f.push(fi);
      map.l.push(1 + Math.floor(rnd() * 4));
      map.m.push(0);
    }
    buildDots(map);
    labelSamples();
    if (openPanel === 'cp') renderCorpus();
  }

  function editFlags(change) {
    change();
    markMuted(disabled());
    if (openPanel === 'cp') renderCorpus();
  }

  function remove(i) {
    const gone = corpus.files[i];
    if (!gone) return;
    corpus.files.splice(i, 1);
    DOTS = DOTS.filter(d => d.f !== gone.ci);
    if (!corpus.files.length) clear();
    else editFlags(() => {});
  }

  function clear() {
    corpus = { files: [], summary: '', loading: false, progress: 0, mapping: false, scanning: false, factory: true };
    dropDots();
    labelSamples();
    if (openPanel === 'cp') renderCorpus();
  }

  function hits(n) {
    const list = [];
    for (let i = 0; i < n && DOTS.length; i++) list.push([Math.floor(rnd() * DOTS.length), 0.2 + rnd()]);
    applyHits(list);
  }

  // The demo: a made-up input swells and fades, hits light dots, the particles look around four
  // wandering seeds, and an auditioned file's dots are walked one per step.
  let timer = 0, ph = 0, seeds = [], walk = 0;
  function step() {
    ph += 0.024;
    const e = 0.5 + 0.5 * Math.sin(2.1 * ph) * Math.sin(0.37 * ph);
    energy = Math.min(1, 1.2 * e * e);
    const centre = 12 + 20 * Math.abs(Math.sin(0.9 * ph));
    for (let i = 0; i < 64; i++) bandT[i] = clamp01(e * Math.exp(-(((i - centre) / 9) ** 2)) + 0.25 * e * rnd());
    if (e > 0.15) hits(1 + Math.floor(rnd() * 4));
    if (Math.floor(41 * ph) % 4 === 0 && DOTS.length) {
      while (seeds.length < 4) seeds.push(Math.floor(rnd() * DOTS.length));
      seeds = seeds.map(s => (s < DOTS.length && rnd() >= 0.05 ? s : Math.floor(rnd() * DOTS.length)));
      const w = new Map();
      for (const s of seeds) {
        const c = DOTS[s];
        for (let i = 0; i < DOTS.length; i += 3) {
          const d = DOTS[i], dist = Math.hypot(d.x - c.x, d.y - c.y, d.z - c.z);
          if (dist < 0.3) w.set(i, Math.max(w.get(i) || 0, (1 - dist / 0.3) * (0.4 + 0.6 * rnd())));
        }
      }
      applyHeat([...w]);
    }
    if (aud.on && aud.i >= 0 && corpus.files[aud.i]) {
      const ci = corpus.files[aud.i].ci, own = [];
      DOTS.forEach((d, i) => { if (d.f === ci) own.push(i); });
      if (own.length) applyAudition({ i: aud.i, on: true, ci: own[walk++ % own.length] });
    }
  }
  function demo() {
    if (!corpus.files.length) addFiles();
    if (!timer) timer = setInterval(step, 24);
  }

  function start() {
    presets = {
      factory: ['Default', 'Freeze', 'Stutter', 'Smooth Pad', 'Drum Replace', 'Vocal Choir', 'Glitch Quorin',
        'Infinite Texture', 'Tight Follow', 'Loose Drift'],
      user: ['MY VOCAL SAMPLES'],
    };
    presetName = 'Default';
    settings = { autoThrottle: 1, ramGB: 2, cache: '/Users/me/Library/Application Support/Orvelant/Orvelant Vimra/cache', version: '1.0.0', build: 'dev' };
    corpus.factory = true;
    status.lat = 95;
    status.cpu = 0.12;
    undoOk = true;
    const values = { particles: 0.667, polyphony: 0.267, stickiness: 0.9, spectWeight: 0.4, ampWeight: 0.505, variation: 0.094,
      inDecay: 0, inHpf: 0, inLpf: 1, mix: 1, inputGain: 0.5, outputGain: 0.5 };
    for (const id of Object.keys(values)) {
      PV[id] = values[id];
      PT[id] = mockText(id, values[id]);
      refreshControls(id);
    }
    window.__quoForce = false;
    window.mockAddFiles = addFiles;
    window.mockMuted = () => markMuted(disabled());
    window.__quo = {
      demo,
      open: name => openPanelNamed(name),
      close: closePanels,
      bypass: toggleBypass,
      freeze: toggleFreeze,
      hits: (n = 3) => hits(n),
      // Feeds an event to the page as the processor would, and reads what the page made of it.
      emit: handle,
      dots: () => DOTS,
      ghost: () => GHOST,
      // Shows the whole picture as the last frame laid it out, over what its partial copies left.
      repaint: () => paint([[0, 0, 600, 640]]),
      bands: () => Array.from(bandT),
      fn: { xorshift, plasma, fmtVal, fmtDur, mockText, shortPath },
    };
    if (WORDS.has('byp')) showBypass(true);
    for (const name of ['pp', 'cp', 'sp']) if (WORDS.has(name)) setTimeout(() => openPanelNamed(name), 50);
    if (WORDS.has('demo')) demo();
  }
  return { addFiles, editFlags, remove, clear, start };
})();
