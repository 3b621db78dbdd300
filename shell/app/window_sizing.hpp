#pragma once

#include <cstdint>

namespace orvane::app {

inline constexpr int kWindowWidth = 600;
inline constexpr double kWindowHeightFactor = 0.85;

// The window's height for a screen `physical_height` pixels high at
// `scale_factor`: the logical height times 0.85, cut toward zero, never negative.
std::uint32_t window_height_for_screen(double physical_height, double scale_factor);

}  // namespace orvane::app
