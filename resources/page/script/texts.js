// ---------------------------------------------------------------------------------------------
// Texts.

// Value text on a control, made from the processor's own text for the parameter.
function fmtVal(id, text) {
  const t = str(text);
  const m = /-?\d+(?:\.\d+)?/.exec(t);
  if (!m) return t;
  const n = parseFloat(m[0]);
  switch (id) {
    case 'particles': case 'polyphony': case 'variation': return String(Math.round(n));
    case 'stickiness': return (n * 100).toFixed(1) + '%';
    case 'spectWeight': return n < 10 ? n.toFixed(1) : String(Math.round(n));
    case 'ampWeight': case 'inDecay': case 'mix': return Math.round(n * 100) + '%';
    case 'inHpf': case 'inLpf': return n >= 1000 ? (n / 1000).toFixed(1) + ' kHz' : Math.round(n) + ' Hz';
    case 'inputGain': case 'outputGain': return (n >= 0 ? '+' : '') + n.toFixed(1) + ' dB';
    default: return m[0];
  }
}

function fmtDur(sec) {
  if (!(sec > 0)) return '';
  if (sec >= 3600) return (sec / 3600).toFixed(1) + 'h';
  if (sec >= 60) return (sec / 60).toFixed(1) + 'm';
  return sec.toFixed(1) + 's';
}

// Without a processor the page makes the value texts itself.
function mockText(id, v) {
  switch (id) {
    case 'particles': return String(Math.round(10 * Math.pow(1000, v)));
    case 'polyphony': return String(1 + Math.round(15 * v));
    case 'stickiness': return (0.999 * v).toFixed(3);
    case 'spectWeight': return (100 * Math.pow(v, 2.5)).toFixed(2);
    case 'ampWeight': case 'inDecay': return (0.99 * v).toFixed(2);
    case 'variation': return String(Math.round(32 * v));
    case 'inHpf': return Math.round(20 * Math.pow(100, v)) + ' Hz';
    case 'inLpf': return Math.round(1000 * Math.pow(8, v)) + ' Hz';
    case 'mix': return v.toFixed(2);
    default: return (48 * v - 24).toFixed(1) + ' dB';
  }
}

// The cache folder with the user's home folder shortened to "~".
function shortPath(p) {
  return p.replace(/^(?:\/Users\/[^/]+|\/home\/[^/]+|\/root)(?=\/|$)/, '~');
}
