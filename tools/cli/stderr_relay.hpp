#pragma once

#include <functional>
#include <string_view>
#include <thread>

#include "common/unique_fd.hpp"

namespace orvane::cli {

// Standard error taken over while a live progress line is on the terminal:
// what the engine writes there ("Upload error for ...") arrives line by
// line at `on_line` (on a thread of its own) instead of landing in the middle
// of the progress line. Standard error is itself again when this goes, after
// the last line was handed on.
class StderrRelay {
  public:
    explicit StderrRelay(std::function<void(std::string_view)> on_line);
    ~StderrRelay();
    StderrRelay(const StderrRelay&) = delete;
    StderrRelay& operator=(const StderrRelay&) = delete;

  private:
    void relay();

    std::function<void(std::string_view)> on_line_;
    UniqueFd saved_;     // the real standard error
    UniqueFd read_end_;  // what is written to fd 2 now comes out here
    std::thread reader_;
};

}  // namespace orvane::cli
