// ---------------------------------------------------------------------------------------------
// Colour map and random numbers shared by the sphere and the sample list.
const PLASMA = ['#0D0887', '#3A049A', '#5C01A6', '#7E03A8', '#9C179E', '#B52F8C', '#CC4778', '#DE5F65', '#ED7953',
  '#F89540', '#FDB32F', '#FBD424', '#F0F921'].map(hexRgb);

function plasma(t) {
  const x = clamp01(num(t, 0)) * 12;
  const i = Math.min(11, Math.floor(x));
  const f = x - i, a = PLASMA[i], b = PLASMA[i + 1];
  return [a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f];
}

function xorshift(seed) {
  let x = (seed >>> 0) || 1;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x / 4294967296;
  };
}
