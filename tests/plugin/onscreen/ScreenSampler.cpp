/*
 * Samples a screen area on a background thread. run() opens its own X display connection, grabs
 * the area as an image about every 2 ms and passes each grab to look(). look() updates atomic
 * counters and colours that the test thread reads through the header's getters. The destructor
 * raises stopping and joins, so the thread ends after at most one more grab.
 */
#include "ScreenSampler.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>

namespace quorin_test {

namespace {

std::uint32_t colourAt(XImage* image, int x, int y)
{
    // Masks to 24 bits, so 0xff90a0b0 becomes 0x90a0b0, which isLight accepts because 0x90, 0xa0
    // and 0xb0 all exceed kLight.
    return static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xffffffu;
}

bool isLight(std::uint32_t colour)
{
    return ((colour >> 16) & 0xff) > ScreenSampler::kLight &&
           ((colour >> 8) & 0xff) > ScreenSampler::kLight && (colour & 0xff) > ScreenSampler::kLight;
}

} // namespace

// The thread member is declared last, so every atomic is initialised before run() starts on it.
ScreenSampler::ScreenSampler(Area areaToRead, std::uint32_t colour)
    : area(areaToRead), pageColour(colour), thread([this] { run(); })
{
}

ScreenSampler::~ScreenSampler()
{
    stopping.store(true);
    thread.join();
}

void ScreenSampler::look(const void* read)
{
    auto* image = const_cast<XImage*>(static_cast<const XImage*>(read));
    bool light = false;
    for (int y = 0; y < area.height && !light; y += 4)
        for (int x = 0; x < area.width && !light; x += 4) {
            const auto colour = colourAt(image, x, y);
            if (isLight(colour)) {
                light = true;
                std::uint32_t none = 0;
                // A light colour has every channel above kLight, so it is never 0. The exchange
                // from 0 therefore keeps only the first light colour seen.
                firstLightColour.compare_exchange_strong(none, colour);
            }
        }
    lastLight.store(light);
    if (light)
        lightCount.fetch_add(1);
    const auto centre = colourAt(image, area.width / 2, area.height / 2);
    centreColour.store(centre);
    if (centre == pageColour)
        pageCount.fetch_add(1);
    readCount.fetch_add(1);
}

void ScreenSampler::run()
{
    Display* display = XOpenDisplay(nullptr);
    // Without a display no read is made, reads() stays 0 and showsDark() stays false.
    if (display == nullptr)
        return;
    const Window root = DefaultRootWindow(display);
    while (!stopping.load()) {
        if (XImage* image = XGetImage(display, root, area.x, area.y, static_cast<unsigned>(area.width),
                                      static_cast<unsigned>(area.height), AllPlanes, ZPixmap)) {
            look(image);
            XDestroyImage(image);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XCloseDisplay(display);
}

} // namespace quorin_test
