#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace quorin_test {

// Reads an area of the screen over and over, on a thread and an X connection of its own, as fast as
// the display gives it out: what a user sees of a window while it opens, frame by frame. Each read
// looks at a grid of the area's pixels for a light one (every channel above kLight), and at whether
// the centre shows the drawn page's colour.
class ScreenSampler {
public:
    static constexpr std::uint32_t kLight = 0x80;

    struct Area {
        int x, y, width, height;
    };

    // pageColour: 0xRRGGBB of the drawn page. Starts reading at once.
    ScreenSampler(Area area, std::uint32_t pageColour);
    ~ScreenSampler();
    ScreenSampler(const ScreenSampler&) = delete;
    ScreenSampler& operator=(const ScreenSampler&) = delete;

    int reads() const { return readCount.load(); }
    // The reads in which some pixel was light, and the first light colour seen (0xRRGGBB).
    int lightReads() const { return lightCount.load(); }
    std::uint32_t firstLight() const { return firstLightColour.load(); }
    // Whether a read was made and the last one showed no light pixel.
    bool showsDark() const { return readCount.load() > 0 && !lastLight.load(); }
    // The reads in which the centre showed the page's colour, and the colour it showed last.
    int pageReads() const { return pageCount.load(); }
    std::uint32_t lastCentre() const { return centreColour.load(); }

private:
    void run();
    void look(const void* image);

    const Area area;
    const std::uint32_t pageColour;
    std::atomic<bool> stopping{false};
    std::atomic<bool> lastLight{false};
    std::atomic<int> readCount{0};
    std::atomic<int> lightCount{0};
    std::atomic<int> pageCount{0};
    std::atomic<std::uint32_t> firstLightColour{0};
    std::atomic<std::uint32_t> centreColour{0};
    std::thread thread;
};

} // namespace quorin_test
