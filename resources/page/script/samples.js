// ---------------------------------------------------------------------------------------------
// Samples panel.
const STATE_MARK = { missing: 'MISSING', failed: 'FAILED', rejected: 'RAM', loading: '…', pending: '…' };
const corpusRefs = {};
// The file a locate chose that the list already names: the processor refused it ("locateRefused").
let locateRefused = null;

function refuseLocate(name) {
  locateRefused = name;
  if (openPanel === 'cp') renderCorpus();
}

function locateRefusal() {
  if (locateRefused === null) return null;
  const row = el('div', 'pask bad');
  row.id = 'crefused';
  row.append(el('span', 'tx', '“' + locateRefused.toUpperCase() + '” IS IN THE LIST ALREADY · NOTHING CHANGED'));
  return row;
}

function samplesHeader() {
  let t = 'SAMPLES';
  if (corpus.summary) t += ' · ' + corpus.summary.toUpperCase();
  if (corpus.mapping) t += ' · MAPPING';
  if (corpus.scanning) t += ' · SCANNING';
  return t;
}

function syncProgress() {
  if (openPanel !== 'cp' || !corpusRefs.prog) return;
  corpusRefs.head.textContent = samplesHeader();
  corpusRefs.prog.classList.toggle('on', corpus.loading);
  corpusRefs.bar.style.width = Math.round(corpus.progress * 100) + '%';
}

function fileRow(f, i) {
  const loading = f.st === 'loading' || f.st === 'pending';
  const cls = ['fr'];
  if (loading) cls.push('ld');
  if (f.muted) cls.push('mu');
  if (f.st === 'missing' || f.st === 'failed' || f.st === 'rejected') cls.push('bad');
  const r = el('div', cls.join(' '));
  r.title = f.path + (f.msg ? ' · ' + f.msg : '');

  const lead = el('span', 'lead');
  const sw = el('i', 'sw');
  if (f.b >= 0) {
    const c = plasma(f.b).map(Math.trunc).join(',');
    sw.style.background = 'rgb(' + c + ')';
    sw.style.boxShadow = '0 0 6px rgba(' + c + ',0.8)';
  }
  const rm = el('span', 'rm', '×');
  rm.title = 'Remove';
  rm.addEventListener('click', e => {
    e.stopPropagation();
    arm(rm, 'REMOVE?', () => removeFile(i));
  });
  lead.append(sw, rm);

  const play = button('rb play', undefined, () => audition(i));
  play.title = 'Play / pause this file';
  play.disabled = loading;
  play.dataset.index = String(i);
  const mute = button(f.muted ? 'rb m on' : 'rb m', 'M', () => setFileFlag(i, 'muted', !f.muted));
  mute.title = 'Mute';
  const solo = button(f.soloed ? 'rb s on' : 'rb s', 'S', () => setFileFlag(i, 'soloed', !f.soloed));
  solo.title = 'Solo';

  r.append(lead, el('span', 'nm', f.name), el('span', 'st', has(STATE_MARK, f.st) ? STATE_MARK[f.st] : ''),
    el('span', 'du', fmtDur(f.sec)), play, mute, solo);
  r.addEventListener('dblclick', () => {
    if (f.st !== 'missing') return;
    locateRefused = null;
    const refusal = $('crefused');
    if (refusal) refusal.remove();
    send({ type: 'locate', index: i });
  });
  return r;
}

function renderCorpus() {
  const p = $('cp');
  p.replaceChildren();
  p.classList.toggle('drop', dropOver);
  const files = corpus.files;

  const head = el('div', 'ph');
  const title = el('span', 'tx', samplesHeader());
  head.append(title);
  if (files.length) {
    const clear = el('span', 'lnk', 'CLEAR');
    clear.id = 'cclear';
    clear.addEventListener('click', () => arm(clear, 'CLEAR ALL?', clearCorpus));
    head.append(clear);
  }
  const prog = el('div', 'prog');
  const bar = el('i');
  prog.append(bar);
  Object.assign(corpusRefs, { head: title, prog, bar });

  const list = el('div', 'scr');
  if (files.length) {
    files.forEach((f, i) => list.append(fileRow(f, i)));
  } else {
    const empty = el('div', 'empty');
    empty.append(el('div', 'big', 'NO SAMPLES YET'), el('div', null, 'DROP FILES OR FOLDERS HERE, OR ADD THEM BELOW'),
      el('div', null, 'SIMILAR SOUNDS SIT CLOSE TOGETHER ON THE SPHERE'));
    if (corpus.factory) {
      const fact = el('span', 'lnk', 'LOAD THE FACTORY SAMPLES');
      fact.id = 'cfact';
      fact.addEventListener('click', () => addSamples('loadFactory'));
      empty.append(el('div', 'gap'), fact);
    }
    list.append(empty);
  }

  const foot = el('div', 'cbar');
  const add = el('span', 'lnk', '+ FILES');
  add.id = 'cadd';
  add.addEventListener('click', () => addSamples('addFiles'));
  const dir = el('span', 'lnk', '+ FOLDER');
  dir.id = 'cdir';
  dir.addEventListener('click', () => addSamples('addFolder'));
  foot.append(add, dir);
  if (files.some(f => f.soloed)) {
    const unsolo = el('span', 'lnk', 'UNSOLO');
    unsolo.id = 'cunsolo';
    unsolo.addEventListener('click', unsoloAll);
    foot.append(unsolo);
  }
  foot.append(el('span', 'sp'));
  if (files.length) {
    const reveal = el('span', 'lnk', 'REVEAL');
    reveal.id = 'creveal';
    reveal.title = 'Reveal the first file in Finder';
    reveal.addEventListener('click', () => send({ type: 'revealFile', index: 0 }));
    foot.append(reveal);
  }
  p.append(head, prog, list);
  const refusal = locateRefusal();
  if (refusal) p.append(refusal);
  p.append(foot);
  syncProgress();
}

// Only the play buttons follow the audition, so the list is not rebuilt while it plays.
function syncAudition() {
  if (openPanel !== 'cp') return;
  for (const b of $('cp').querySelectorAll('.rb.play')) b.classList.toggle('on', aud.on && aud.i === Number(b.dataset.index));
}

function addSamples(type) {
  send({ type });
  if (!NATIVE) mock.addFiles();
}

function audition(i) {
  send({ type: 'audition', index: i });
  if (!NATIVE) {
    const on = !(aud.on && aud.i === i);
    aud.i = i;
    aud.on = on;
    aud.ci = -1;
    syncAudition();
  }
}

function setFileFlag(i, key, on) {
  send({ type: key === 'muted' ? 'mute' : 'solo', index: i, on });
  if (!NATIVE) mock.editFlags(() => { corpus.files[i][key] = on; });
}

function unsoloAll() {
  send({ type: 'unsoloAll' });
  if (!NATIVE) mock.editFlags(() => corpus.files.forEach(f => { f.soloed = false; }));
}

function removeFile(i) {
  send({ type: 'removeFile', index: i });
  if (!NATIVE) mock.remove(i);
}

function clearCorpus() {
  send({ type: 'clearCorpus' });
  if (!NATIVE) mock.clear();
}
