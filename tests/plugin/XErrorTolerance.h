#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

namespace quorin_test {

// The framework installs an X error handler that reports and carries on only in its own
// applications; a test program keeps Xlib's default one, which ends the program on the first
// error. On a bare virtual display (no window manager), the framework's first window already sets
// a property whose name no client has created yet (WM_PROTOCOLS): so test programs that show
// windows carry on past X errors, as the framework's standalone programs and desktop sessions do.
// Message thread, before the first window.
inline void tolerateXErrors()
{
    juce::Desktop::getInstance(); // opens the display, loading Xlib
    using Handler = int (*)(void* display, void* event);
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr)
        return;
    if (auto* setHandler = reinterpret_cast<Handler (*)(Handler)>(dlsym(xlib, "XSetErrorHandler")))
        setHandler([](void*, void*) { return 0; });
    dlclose(xlib);
}

} // namespace quorin_test
