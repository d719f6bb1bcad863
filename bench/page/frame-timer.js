// Injected before the page's own script by both frame benchmarks: times every animation-frame
// callback of the page, with a one-pixel read-back after it so that the canvas is really drawn
// (the engines otherwise defer rasterising) and its cost lands in the frame that caused it. The
// work is also split into the script (the page's frame callback, which records the drawing) and
// the raster (the read-back, which makes the engine carry the drawing out), to say what dominates.
(() => {
  const raf = window.requestAnimationFrame.bind(window);
  const work = [], script = [], raster = [], period = [];
  let last = 0, texts = 0;
  window.__frameStats = { work, script, raster, period };
  // An idle page skips every second frame; only frames that drew (the knobs' texts are drawn in
  // each of them) count as work.
  const fillText = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (...args) {
    texts++;
    return fillText.apply(this, args);
  };
  // For finding what dominates, a benchmark may leave parts of the drawing out (set before this
  // script runs): "squares" (fills of squares under 16 units: the dots, their cores and the
  // footer's sparks) and "gradients" (every fill with a gradient: the vignette and the blooms).
  const leaveOut = new Set(window.__frameLeaveOut || []);
  if (leaveOut.size) {
    const proto = CanvasRenderingContext2D.prototype;
    const gradient = ctx => leaveOut.has('gradients') && typeof ctx.fillStyle !== 'string';
    const fillRect = proto.fillRect, fill = proto.fill;
    proto.fillRect = function (x, y, w, h) {
      if ((leaveOut.has('squares') && w < 16 && h < 16) || gradient(this)) return undefined;
      return fillRect.call(this, x, y, w, h);
    };
    proto.fill = function (...args) {
      return gradient(this) ? undefined : fill.apply(this, args);
    };
  }
  window.requestAnimationFrame = callback => raf(now => {
    if (last) period.push(now - last);
    last = now;
    const textsBefore = texts;
    const t0 = performance.now();
    callback(now);
    const t1 = performance.now();
    if (texts === textsBefore) return;
    const cv = document.getElementById('cv');
    if (cv) cv.getContext('2d').getImageData(0, 0, 1, 1);
    const t2 = performance.now();
    script.push(t1 - t0);
    raster.push(t2 - t1);
    work.push(t2 - t0);
  });
  window.__frameSummary = skip => {
    const stats = values => {
      const v = values.slice(Math.min(skip, Math.floor(values.length / 4))).sort((a, b) => a - b);
      const mean = v.reduce((s, x) => s + x, 0) / Math.max(1, v.length);
      return { frames: v.length, mean, p95: v.length ? v[Math.min(v.length - 1, Math.floor(0.95 * v.length))] : 0 };
    };
    return { work: stats(work), script: stats(script), raster: stats(raster), period: stats(period), dots: window.__quo ? window.__quo.dots().length : 0 };
  };
})();
