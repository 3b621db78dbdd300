#pragma once

#include <algorithm>
#include <chrono>
#include <expected>

#include <fmt/format.h>

#include "common/failure.hpp"
#include "secrets/secret_store.hpp"

namespace orvane::secrets {

// The time a store's next call may take: the call's own limit, or what is
// left of the store's total where that is less.
class CallBudget {
  public:
    using Clock = std::chrono::steady_clock;

    explicit CallBudget(StoreLimits limits) : limits_(limits), opened_(Clock::now()) {}

    // The next call's limit; Kind::timeout once the total has passed.
    std::expected<std::chrono::milliseconds, Failure> next_call() const {
        const auto used =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened_);
        const auto left = limits_.total - used;
        if (left <= std::chrono::milliseconds::zero()) {
            return std::unexpected(
                Failure{Failure::Kind::timeout,
                        fmt::format("Secret store: the {} ms it may take in all have passed",
                                    limits_.total.count())});
        }
        return std::min(limits_.call, left);
    }

  private:
    StoreLimits limits_;
    Clock::time_point opened_;
};

}  // namespace orvane::secrets
