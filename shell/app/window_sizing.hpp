#pragma once

#include <cstdint>

namespace orvane::app {

inline constexpr int kWindowWidth = 600;
inline constexpr double kWindowHeightFactor = 0.85;

// The window's height for a screen `physical_height` pixels high at
// `scale_factor`: the logical height times 0.85, cut toward zero, never negative.
std::uint32_t window_height_for_screen(double physical_height, double scale_factor);

// A rectangle in logical pixels: a monitor's work area, a window's frame.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where the window goes and how high it is, once it knows its monitor.
struct WindowFit {
    int inner_height = 0;      // the page and a menu bar inside the window
    int min_inner_height = 0;  // the lowest the user may make it
    int x = 0;                 // the frame's top-left corner
    int y = 0;
    int inner_width = 0;  // 600, or what a narrower work area leaves
};

// Fits the window into `work_area`, the part of its monitor that panels and
// docks leave free. The inner height is 85% of the work area's height, at
// least `min_inner_height`, and never more than the work area holds once the
// frame's `decoration` (title bar and borders: outer height minus inner
// height) is added; where the work area is smaller than the minimum, the
// minimum yields to it. The frame keeps its place where it fits and is
// otherwise moved just enough that it starts neither above the work area's
// top nor ends below its bottom (nor leaves it to the left or right). The
// inner width is 600 where the work area holds it with the frame's
// `side_decoration` (outer width minus inner width), else what it holds: a
// scaled small screen (1024 px at scale 2 is 512 wide) gets a narrower window
// rather than one that runs past its edges.
WindowFit fit_window_to_work_area(const ScreenRect& work_area, const ScreenRect& frame,
                                  int decoration, int min_inner_height, int side_decoration = 0);

}  // namespace orvane::app
