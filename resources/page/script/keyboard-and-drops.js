// ---------------------------------------------------------------------------------------------
// Keyboard, panels' outside clicks, drops and the context menu.
document.addEventListener('keydown', e => {
  const t = e.target;
  if (t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.metaKey || e.ctrlKey) {
    if (key === 'z') {
      e.preventDefault();
      if (e.shiftKey) redo();
      else undo();
    }
    return;
  }
  if (e.altKey) return;
  if (key === 'Escape') closePanels();
  else if (e.repeat) return;
  else if (key === 'r') resetMatcher();
  else if (key === 'f') toggleFreeze();
  else if (key === 'b') toggleBypass();
  else if (key === 'd') debugShown = !debugShown;
});

document.addEventListener('pointerdown', e => {
  if (!openPanel) return;
  const t = e.target;
  if ($(openPanel).contains(t) || $(PANEL_BUTTON[openPanel]).contains(t) || (t === cv && e.button === 2)) return;
  closePanels();
}, true);

document.addEventListener('contextmenu', e => e.preventDefault());
document.addEventListener('dragover', e => e.preventDefault());
document.addEventListener('drop', e => {
  e.preventDefault();
  send({ type: 'dropHint' });
});
