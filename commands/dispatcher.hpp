#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include "common/stop.hpp"

#include <nlohmann/json.hpp>

#include "commands/stored_password.hpp"
#include "common/event_sink.hpp"
#include "common/failure.hpp"
#include "common/json_read.hpp"

namespace orvane::transfer {
class SessionHandover;
}

namespace orvane::commands {

// A command's answer: compact JSON text of the result, or its failure, whose
// text the page shows and whose error_kind() the page explains. A refused
// call (unknown command, an argument that does not decode) is
// invalid_request; an exception inside a command is internal.
using Answer = std::expected<std::string, Failure>;

// The refusal of a command's argument: "invalid args `{key}` for command
// `{command}`: {detail}".
std::string argument_error(std::string_view command, std::string_view key, std::string_view detail);

// The refusal of arguments that hold a key twice in one object, `fault`'s key
// path starting inside the argument object: the argument named is the one
// that holds the duplicate (or is the duplicate).
std::string duplicate_key_error(std::string_view command, const JsonReadFault& fault);

// The name of every command the dispatcher routes, in the order of its table
// (what orvane-cli's usage must list).
std::vector<std::string_view> command_names();

// Receives the answer of one call. Called exactly once per call: on the
// calling thread for inline commands, on a worker thread for task commands.
using Responder = std::function<void(Answer)>;

// The jobs of one kind running now (the uploads, the connection tests), each
// with its stop request: `cancel_upload` (`cancel_test_connection`)
// stops them all. Shared by the dispatcher's calls, never global.
class RunningUploads {
  public:
    // An upload's place in the list, from its start to its end.
    class Registration {
      public:
        Registration(RunningUploads& owner, std::list<orvane::StopSource>::iterator source);
        ~Registration();
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;
        orvane::StopToken stop_token() const { return source_->get_token(); }

      private:
        RunningUploads& owner_;
        std::list<orvane::StopSource>::iterator source_;
    };

    Registration add();
    void stop_all();

  private:
    std::mutex mutex_;
    std::list<orvane::StopSource> sources_;
};

// What a command may reach beyond its arguments.
struct CommandContext {
    EventSink& events;
    RunningUploads& uploads;
    // The remote check's session, kept for the upload that follows it.
    transfer::SessionHandover& handover;
    // The connection tests running now: `cancel_test_connection` stops them.
    RunningUploads& connection_tests;
    // The system's secret store, opened afresh by each command that needs it.
    const SecretStoreOpener& open_store;
};

// Routes the page's calls to the back-end commands. GUI-free: the shell, the
// end-to-end host and orvane-cli all drive the same dispatcher.
class Dispatcher {
  public:
    // `events` receives "upload-progress" and "upload-complete" from running tasks;
    // `task_threads` bounds how many task commands run at once; `open_store`
    // opens the secret store the passwords are kept in.
    explicit Dispatcher(EventSink& events, std::size_t task_threads = 4,
                        SecretStoreOpener open_store = system_secret_store());
    ~Dispatcher();  // lets queued and running tasks finish and answer
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // Inline commands run to their end before this returns; task commands are
    // queued on the worker pool and this returns at once. Unknown names are
    // answered "Command {} not found".
    // `args` is taken by value and moved into a task, never copied again: a
    // copy of a deeply nested value recurses once per level.
    void dispatch(std::string_view command, nlohmann::json args, Responder respond);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::commands
