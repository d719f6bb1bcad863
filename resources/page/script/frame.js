// The backing store the last paint filled, and the time of the frame it painted.
let painted = null;

function draw(now) {
  let dt = (now - lastDrawn) / 1000;
  if (!(dt > 0)) dt = 0.016;
  dt = Math.min(0.05, dt);
  lastDrawn = now;
  const t = now / 1000;

  energyS += (energy - energyS) * (energy > energyS ? 0.35 : 0.08);
  energyF += (energy - energyF) * (energy > energyF ? 0.6 : 0.16);
  if (!reducedMotion.matches) angle += dt * (0.03 + 0.26 * Math.min(1, 2.2 * energyF)) * (frozen ? 0.35 : 1);
  hovT = toward(hovT, hoverSphere ? 1 : 0, 6 * dt, 6 * dt);
  bypT = toward(bypT, bypassed ? 1 : 0, 4 * dt, 4 * dt);
  frzT = toward(frzT, frozen ? 1 : 0, 3 * dt, 3 * dt);
  dropT = toward(dropT, dropOver ? 1 : 0, 8 * dt, 5 * dt);
  colorAmt = toward(colorAmt, hasMap && !bypassed ? 1 : 0, 1.2 * dt, 2.5 * dt);
  for (const k of KNOBS) k.hot += ((hoverKnob === k || (knobDrag && knobDrag.id === k.id) ? 1 : 0) - k.hot) * Math.min(1, 14 * dt);

  const f = {
    t,
    gdec: Math.exp(-dt * (3.0 + 4.5 * energyF)),
    g2dec: Math.exp(-dt * (6 + 4 * energyF)),
    hlerp: Math.min(1, 6 * dt),
    mixK: 0.45 + 0.55 * num(PV.mix, 1),
    sc: R_SPHERE * (1 + 0.045 * energyF),
    lift: 1 + 0.12 * hovT + Math.min(0.3, 0.7 * energyF),
    dim: 1 - 0.55 * bypT,
    heatGate: Math.min(1, 5 * energyS) * (1 - bypT),
    heatVis: 0.55 + 0.45 * num(PV.particles, 0.67),
  };
  const loadPulse = corpus.loading ? 0.5 + 0.5 * Math.sin(4 * t) : 0;
  const ghostMul = hasMap ? 0.16 * (1 - 0.35 * colorAmt) * (1 + 0.6 * energyF) : 0.55 + 0.2 * loadPulse;

  damage.length = 0;
  if (!painted || painted.w !== cv.width || painted.h !== cv.height) {
    // A new backing store holds nothing yet.
    paintBackdrop();
    damaged(0, 0, 600, 640);
  }
  layOutDots(GHOST, GHOST_PLAN, true, ghostMul, f);
  layOutDots(DOTS, DOT_PLAN, false, 1, f);
  layOutPart('ring', layOutRing(f.dim), RING_BOX);
  for (const k of KNOBS) layOutPart('knob ' + k.id, knobKey(k), knobBox(k));
  layOutPart('footer', footerKey(t), FOOTER_BOX);
  const word = centreWord(t);
  layOutPart('word', word ? word[0] + '|' + word[1] : '', word ? wordBox(word[0]) : null);
  layOutPart('debug', debugShown ? frameCount : 0, debugShown ? DEBUG_BOX : null);
  painted = { w: cv.width, h: cv.height, t };
  paint(damage);
}

// Draws the picture again where the boxes (of the stage) say it changed, and shows those places.
// The picture keeps what it showed elsewhere, as the screen does. The region drawn again is the
// rectangle around the boxes, grown until it holds the whole box of every part that reaches it:
// there the backdrop goes back and those parts draw, in the picture's order, each wholly on fresh
// backdrop, so every pixel gets what drawing the whole picture would (a clip would change how
// the edges of the dots blend); parts outside it, and their text, cost nothing.
function paint(boxes) {
  const k = view.k;
  // Whole backing-store pixels.
  const pixelBox = b => [Math.max(0, Math.floor(b[0] * k)), Math.max(0, Math.floor(b[1] * k)),
    Math.min(cv.width, Math.ceil(b[2] * k)), Math.min(cv.height, Math.ceil(b[3] * k))];
  const pixels = boxes.map(pixelBox).filter(b => b[2] > b[0] && b[3] > b[1]);
  if (!pixels.length) return;
  const word = shownKeys.get('word');
  const parts = [
    [GHOST_PLAN.shown && GHOST_PLAN.shown.box, () => paintDots(GHOST_PLAN)],
    [DOT_PLAN.shown && DOT_PLAN.shown.box, () => paintDots(DOT_PLAN)],
    [RING_BOX, drawRing],
    ...KNOBS.map(knob => [knobBox(knob), () => drawKnob(knob)]),
    [FOOTER_BOX, () => drawFooterLine(painted.t)],
    [word && word.box, () => drawCentreWord(painted.t)],
    [debugShown ? DEBUG_BOX : null, drawDebug],
  ].filter(([box]) => box).map(([box, draw]) => ({ at: pixelBox(box), draw, drawn: false }));
  const region = pixels.reduce((u, b) => [Math.min(u[0], b[0]), Math.min(u[1], b[1]), Math.max(u[2], b[2]), Math.max(u[3], b[3])]);
  for (let grown = true; grown;) {
    grown = false;
    for (const part of parts) {
      const b = part.at;
      if (part.drawn || !(b[0] < region[2] && region[0] < b[2] && b[1] < region[3] && region[1] < b[3])) continue;
      part.drawn = grown = true;
      region[0] = Math.min(region[0], b[0]);
      region[1] = Math.min(region[1], b[1]);
      region[2] = Math.max(region[2], b[2]);
      region[3] = Math.max(region[3], b[3]);
    }
  }
  const [x0, y0, x1, y1] = region;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.drawImage(backdrop, x0, y0, x1 - x0, y1 - y0, x0, y0, x1 - x0, y1 - y0);
  ctx.setTransform(k, 0, 0, k, 0, 0);
  for (const part of parts) if (part.drawn) part.draw();
  for (const [bx0, by0, bx1, by1] of pixels) screen.drawImage(picture, bx0, by0, bx1 - bx0, by1 - by0, bx0, by0, bx1 - bx0, by1 - by0);
}

function frame(now) {
  requestAnimationFrame(frame);
  frameCount++;
  const active = energyS > 0.004 || energyF > 0.004 || hoverSphere || hoverKnob || knobDrag || hovT > 0.01 ||
    dropT > 0.01 || corpus.loading;
  if (document.hidden && !window.__quoForce) return;
  if (!active && frameCount % 2) return;
  draw(now);
}
