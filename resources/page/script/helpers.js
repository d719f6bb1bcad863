// ---------------------------------------------------------------------------------------------
// Small helpers. Event payloads come from outside: every field is checked for its type, and
// lookups keyed by outside strings go through own-property tests only.
const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const clamp01 = v => (v > 0 ? (v < 1 ? v : 1) : 0);
const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const str = v => (typeof v === 'string' ? v : '');
const obj = v => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
const int = (v, d) => (typeof v === 'number' && Number.isInteger(v) ? v : d);
const $ = id => document.getElementById(id);
const hexRgb = h => [1, 3, 5].map(i => parseInt(h.substr(i, 2), 16));

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function button(cls, text, onClick) {
  const b = el('button', cls, text);
  b.type = 'button';
  if (onClick) b.addEventListener('click', onClick);
  return b;
}

const WORDS = new Set(location.search.slice(1).split(/[^A-Za-z0-9_]+/).filter(Boolean));
