// ---------------------------------------------------------------------------------------------
// Parameters shown by controls of their own.
const PARAMS = [
  ['particles', 'PARTICLES', '#9D7BFF', 'Particles 10–10000 · Hypotheses the Matcher Keeps Alive · The Shimmer on the Sphere Is Where They Are Looking · More = Better Matches, More CPU'],
  ['polyphony', 'POLYPHONY', '#63D68C', 'Polyphony 1–16 · Grains Playing at Once · Each One Lights a Dot'],
  ['stickiness', 'STICKY', '#4EC9E0', 'Sticky · Chance a Grain Plays On Into Its File Instead of Jumping · High = Phrases, Low = Granular, 0 = Every Grain Jumps'],
  ['spectWeight', 'SIMILARITY', '#E8A24C', 'Similarity 0–100 · How Closely a Grain Must Match the Input · Low Wanders, High Tracks Tightly · 0 = Freeze'],
  ['ampWeight', 'AMP WEIGHT', '#C96B52', 'Amp Weight · Smooths Grain Loudness · High = Gentle Fades, Low = Instant Dynamics'],
  ['variation', 'VARIATION', '#7E8CFF', 'Variation 0–32 · Hops Before a Grain May Repeat · 0 Allows Stutters'],
  ['inDecay', 'DECAY', '#E48ABF', 'Input Decay · Holds the Analysed Spectrum After Hits · Turns Drums Into Sustains'],
  ['inHpf', 'HPF', '#F0D26A', 'Input HPF 20–2000 Hz · The Matcher Ignores What Is Below · Dry Signal Untouched'],
  ['inLpf', 'LPF', '#FF8A5C', 'Input LPF 1–8 kHz · The Matcher Ignores What Is Above · Dry Signal Untouched'],
  ['mix', 'MIX', '#E4E8F5', 'Mix · Dry / Wet · The Dry Signal Is Delayed to Stay Aligned · Double-Click = 100%'],
  ['inputGain', 'INPUT', '#E4E8F5', 'Input Gain ±24 dB · Also Sharpens the Match · Double-Click Resets'],
  ['outputGain', 'OUTPUT', '#E4E8F5', 'Output Gain ±24 dB · Double-Click Resets'],
].map(([id, name, col, tip]) => ({ id, name, col, tip }));
const PBYID = new Map(PARAMS.map(p => [p.id, p]));
const PARAM_RGB = new Map(PARAMS.map(p => [p.col, hexRgb(p.col)]));
const FOOTER_FADERS = ['ampWeight', 'variation', 'inDecay', 'inHpf', 'inLpf', 'mix'];
const SWITCH_TIPS = {
  oneShot: 'One-Shot · New Grains Always Start at the Beginning of a File · For Drum Hits',
  useMel: 'Mel · Match on 64 Perceptual Bands (On) or 513 Linear Bins (Off: Sharper, More CPU)',
  stereoLink: 'Stereo · One Matcher on the Mono Mix · Dual · Independent Matcher per Channel (2× CPU)',
};

// ---------------------------------------------------------------------------------------------
// Page state.
const PV = {};
const PT = {};
const TV = { oneShot: 0, useMel: 1, stereoLink: 1, internalBlock: 0.5 };
let frozen = false, bypassed = false, undoOk = false, redoOk = false;
let presets = { factory: [], user: [] };
let presetName = '';
let corpus = { files: [], summary: '', loading: false, progress: 0, mapping: false, scanning: false, factory: false };
let settings = { autoThrottle: 1, ramGB: 2, cache: '', version: '', build: '' };
const status = { lat: 0, cpu: 0, drops: 0, throttled: false, effP: 0 };
const aud = { i: -1, on: false, ci: -1 };
let dropOver = false;
let debugShown = WORDS.has('dbg');
