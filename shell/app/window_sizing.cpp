#include "shell/app/window_sizing.hpp"

#include <cmath>
#include <limits>

namespace orvane::app {

std::uint32_t window_height_for_screen(double physical_height, double scale_factor) {
    if (!(scale_factor > 0)) {
        return 0;
    }
    const double height = std::trunc(physical_height / scale_factor * kWindowHeightFactor);
    if (!(height > 0)) {
        return 0;  // also NaN
    }
    if (height >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(height);
}

}  // namespace orvane::app
