#pragma once

// Shares a run's files out over its lanes. Every lane takes the next file
// waiting (largest first, or in walk order over one connection), sends it and
// takes the next, until none is left. A file whose connection was lost while
// sending it goes back to the front of the queue, once, for another lane to
// send.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/diagnostic_sink.hpp"
#include "common/stop.hpp"

namespace orvane::transfer {

// One file waiting in the queue: its index in the run's list.
struct QueuedFile {
    std::size_t index = 0;
    bool handed_back = false;   // its first connection was lost while sending it
    std::uint64_t counted = 0;  // its bytes already in the run's count
};

// The files still to send, shared by the connections of one run. A file
// taken is in flight until it is reported or handed back; a connection that
// finds nothing waiting stays while files are in flight, since one of them
// may come back. A stop request empties the queue for every taker at once.
class FileQueue {
  public:
    FileQueue(std::deque<QueuedFile> files, const orvane::StopToken& stop);

    // Lets the connections take files (the folders exist now).
    void open();

    // The next file; nothing once every file is reported, or after a stop request.
    std::optional<QueuedFile> take();

    // The file taken is done with (reported, or left behind by a stop).
    void reported();

    // Back to the front of the queue: it was in flight already, so it goes next.
    void hand_back(QueuedFile file);

    // A connection starts serving / stops serving.
    void join();
    void leave();
    // A connection that cannot go on leaves when another one still serves;
    // the last one stays and reports what is left as its session fails it.
    bool leave_if_others_serve();
    bool others_serve();

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<QueuedFile> waiting_;
    std::size_t in_flight_ = 0;
    int serving_ = 0;
    bool open_ = false;
    bool stopped_ = false;
    orvane::StopCallback on_stop_;  // last: it may run at once, on the members above
};

// The indices of `sizes`, largest first (so that a big file does not end the
// run alone), equal sizes in list order.
std::deque<QueuedFile> largest_first(const std::vector<std::uint64_t>& sizes);

// The indices 0..count-1 in list order: the walk's order, file after file.
std::deque<QueuedFile> in_walk_order(std::size_t count);

// Every folder that `remote_files` (absolute paths) need, each once, parents
// before their sub-folders.
std::vector<std::string> folders_of(const std::vector<std::string>& remote_files);

// Diagnostic lines of a run's connections, handed on one at a time.
class SerialisedDiagnostics final : public DiagnosticSink {
  public:
    explicit SerialisedDiagnostics(DiagnosticSink& out) : out_(out) {}
    void line(std::string_view text) noexcept override {
        std::lock_guard lock(mutex_);
        out_.line(text);
    }

  private:
    DiagnosticSink& out_;
    std::mutex mutex_;
};

}  // namespace orvane::transfer
