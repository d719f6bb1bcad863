#include "PluginEditor.h"

namespace quorin_plugin {

// The events to the page are not built yet: until they are, the page hears nothing from the
// editor and shows its own initial state. The timer and the "ui" handler already call each one
// where it is due, so filling them in changes nothing else.

void QuorinEditor::sendState() {}

void QuorinEditor::sendViz() {}

void QuorinEditor::sendMap(bool) {}

void QuorinEditor::sendCorpus() {}

void QuorinEditor::sendPresets() {}

void QuorinEditor::gatherGrainHits() {}

} // namespace quorin_plugin
