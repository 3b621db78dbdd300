#pragma once

#include <string>
#include <unordered_set>

namespace orvane::transfer {

// The remote folders a run has already made or found. A folder is asked for
// once per run, not once per file below it; a new run starts empty, so a
// folder removed on the server in between is made again.
class RemoteFolderCache {
  public:
    // True the first time `folder` is seen (the caller makes it now), false
    // afterwards.
    bool first_sight(const std::string& folder) { return seen_.insert(folder).second; }

  private:
    std::unordered_set<std::string> seen_;
};

}  // namespace orvane::transfer
