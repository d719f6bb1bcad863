// Injected before the page's own script by both frame benchmarks: times every animation-frame
// callback of the page, with a one-pixel read-back after it so that the canvas is really drawn
// (the engines otherwise defer rasterising) and its cost lands in the frame that caused it.
(() => {
  const raf = window.requestAnimationFrame.bind(window);
  const work = [], period = [];
  let last = 0;
  window.__frameStats = { work, period };
  window.requestAnimationFrame = callback => raf(now => {
    if (last) period.push(now - last);
    last = now;
    const t0 = performance.now();
    callback(now);
    const cv = document.getElementById('cv');
    if (cv) cv.getContext('2d').getImageData(0, 0, 1, 1);
    work.push(performance.now() - t0);
  });
  window.__frameSummary = skip => {
    const stats = values => {
      const v = values.slice(Math.min(skip, Math.floor(values.length / 4))).sort((a, b) => a - b);
      const mean = v.reduce((s, x) => s + x, 0) / Math.max(1, v.length);
      return { frames: v.length, mean, p95: v[Math.min(v.length - 1, Math.floor(0.95 * v.length))] };
    };
    return { work: stats(work), period: stats(period), dots: window.__quo ? window.__quo.dots().length : 0 };
  };
})();
