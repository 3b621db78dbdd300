/*
 * Computes where the window goes and how large it is from plain numbers, with no toolkit calls.
 * The wanted height comes from the whole work area, and the limits for the frame and the minimum
 * are applied afterwards.
 */
#include "shell/app/window_sizing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::app {

std::uint32_t window_height_for_screen(double physical_height, double scale_factor) {
    // Written as a negation so that a NaN factor is refused along with zero and negative ones.
    if (!(scale_factor > 0)) {
        return 0;
    }
    const double height = std::trunc(physical_height / scale_factor * kWindowHeightFactor);
    if (!(height > 0)) {
        return 0;  // also NaN
    }
    // Converting a double outside the target's range is undefined, so large heights stop here.
    if (height >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(height);
}

namespace {

// `start` moved into [low, low + room - length]; `low` when it cannot fit.
int clamp_start(int start, int length, int low, int room) {
    // std::clamp needs low <= high, hence the separate answer for a frame longer than the room.
    const int high = low + room - length;
    return high < low ? low : std::clamp(start, low, high);
}

}  // namespace

WindowFit fit_window_to_work_area(const ScreenRect& work_area, const ScreenRect& frame,
                                  int decoration, int min_inner_height, int side_decoration) {
    const int fits = std::max(0, work_area.height - std::max(0, decoration));
    const auto wanted = static_cast<int>(
        std::min<std::uint32_t>(window_height_for_screen(std::max(0, work_area.height), 1.0),
                                static_cast<std::uint32_t>(std::numeric_limits<int>::max())));
    WindowFit fit;
    // The minimum is capped first, so the next line cannot exceed `fits`: height 500, decoration
    // 40 and minimum 480 give fits 460, wanted 425, and both heights 460.
    fit.min_inner_height = std::min(std::max(0, min_inner_height), fits);
    fit.inner_height = std::min(std::max(wanted, fit.min_inner_height), fits);
    const int outer_height = fit.inner_height + std::max(0, decoration);
    const int sides = std::max(0, side_decoration);
    fit.inner_width = std::min(kWindowWidth, std::max(0, work_area.width - sides));
    fit.x = clamp_start(frame.x, fit.inner_width + sides, work_area.x, work_area.width);
    fit.y = clamp_start(frame.y, outer_height, work_area.y, work_area.height);
    return fit;
}

}  // namespace orvane::app
