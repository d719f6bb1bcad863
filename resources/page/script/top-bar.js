// ---------------------------------------------------------------------------------------------
// Top bar wiring and footer.
$('pre').addEventListener('click', () => togglePanel('pp'));
$('cor').addEventListener('click', () => togglePanel('cp'));
$('set').addEventListener('click', () => togglePanel('sp'));
$('byp').addEventListener('click', toggleBypass);
$('pprev').addEventListener('click', () => stepPreset(-1));
$('pnext').addEventListener('click', () => stepPreset(1));
tipOn($('pre'), 't:pre', 'Presets · Factory Settings, and Your Saved Ones With Their Samples', 60, 66);
tipOn($('pprev'), 't:pprev', 'Previous Preset', 120, 66);
tipOn($('pnext'), 't:pnext', 'Next Preset', 140, 66);
tipOn($('cor'), 't:cor', 'Samples · The Files the Matcher Plays From', 510, 66);
tipOn($('set'), 't:set', 'Settings · Switches, Trims, Undo, Performance', 540, 66);
tipOn($('byp'), 't:byp', 'Bypass (B) · Hear the Dry Signal', 572, 66);
for (const id of FOOTER_FADERS) $('fd').append(makeFader(id, false));
