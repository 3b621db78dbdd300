/*
 * Guards one list of waiting files with a mutex and counts those in flight, so that several
 * connections can draw from it and agree on when the run is over. Takers block until open(); after
 * that, a successful take() must be answered by one reported() or hand_back(), or the count stays
 * above zero and idle takers wait on. The free functions prepare a run's lists without the lock.
 */
#include "transfer/run/upload_scheduler.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "transfer/session/remote_path.hpp"

namespace orvane::transfer {

FileQueue::FileQueue(std::deque<QueuedFile> files, const orvane::StopToken& stop)
    : waiting_(std::move(files)), on_stop_(stop, [this] {
          {
              std::lock_guard lock(mutex_);
              stopped_ = true;
          }
          changed_.notify_all();
      }) {}

void FileQueue::open() {
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    changed_.notify_all();
}

std::optional<QueuedFile> FileQueue::take() {
    std::unique_lock lock(mutex_);
    // With nothing waiting and in_flight_ at 1 a taker sleeps on, until that file is reported (0,
    // so it leaves) or handed back (so it can be taken).
    changed_.wait(lock,
                  [this] { return stopped_ || (open_ && (!waiting_.empty() || in_flight_ == 0)); });
    if (stopped_ || waiting_.empty()) {
        return std::nullopt;
    }
    QueuedFile next = waiting_.front();
    waiting_.pop_front();
    ++in_flight_;
    return next;
}

void FileQueue::reported() {
    {
        std::lock_guard lock(mutex_);
        --in_flight_;
    }
    changed_.notify_all();
}

void FileQueue::hand_back(QueuedFile file) {
    {
        std::lock_guard lock(mutex_);
        // Both changes happen under one lock; otherwise a taker could see nothing waiting and
        // nothing in flight, and leave too early.
        --in_flight_;
        file.handed_back = true;
        waiting_.push_front(file);
    }
    changed_.notify_all();
}

void FileQueue::join() {
    std::lock_guard lock(mutex_);
    ++serving_;
}

void FileQueue::leave() {
    std::lock_guard lock(mutex_);
    --serving_;
}

bool FileQueue::leave_if_others_serve() {
    std::lock_guard lock(mutex_);
    // Test and decrement share one lock: of two connections leaving while serving_ is 2, the first
    // gets true, the second finds 1 and stays.
    if (serving_ <= 1) {
        return false;
    }
    --serving_;
    return true;
}

bool FileQueue::others_serve() {
    std::lock_guard lock(mutex_);
    return serving_ > 1;
}

std::deque<QueuedFile> largest_first(const std::vector<std::uint64_t>& sizes) {
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Sizes 5, 9, 5 give the order 1, 0, 2.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
    std::deque<QueuedFile> queue;
    for (std::size_t index : order) {
        queue.push_back({index});
    }
    return queue;
}

std::deque<QueuedFile> in_walk_order(std::size_t count) {
    std::deque<QueuedFile> queue;
    for (std::size_t index = 0; index < count; ++index) {
        queue.push_back({index});
    }
    return queue;
}

std::vector<std::string> folders_of(const std::vector<std::string>& remote_files) {
    std::vector<std::string> folders;
    std::unordered_set<std::string> seen;
    for (const std::string& remote : remote_files) {
        if (!has_parent_folder(remote)) {
            continue;
        }
        for (std::string& folder : remote_folder_chain(remote)) {
            if (seen.insert(folder).second) {
                folders.push_back(std::move(folder));
            }
        }
    }
    return folders;
}

}  // namespace orvane::transfer
