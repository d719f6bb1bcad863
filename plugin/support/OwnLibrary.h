#pragma once

#include <string>

namespace quorin_plugin {

// The shared library that holds this code (the plug-in's), as the dynamic loader names it; empty
// when the code is part of the main program (the standalone program, a test). Any thread; allocates.
std::string ownLibraryName();

// Keeps the shared library that holds this code loaded until the process ends, however often the
// host unloads it: for a thread of ours that cannot be stopped and must not find its code gone.
// Nothing to do for the main program. Any thread; true once it is so (or nothing was needed).
bool keepOwnLibraryLoaded();

} // namespace quorin_plugin
