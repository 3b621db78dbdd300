/*
 * Holds at most one logged-in session, filed under a digest of its request, until it is taken,
 * replaced, too old or the holder is destroyed. The mutex guards the kept session and the ending
 * flag, and each change is signalled to a closer thread that waits for the idle limit. Sessions
 * are closed with the mutex released, because a goodbye may have to wait for the server.
 */
#include "transfer/jobs/session_handover.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "transfer/local/sha256.hpp"

namespace orvane::transfer {

namespace {

// Fields "ab" and "c" are hashed as "2:ab1:c", while "a" and "bc" give "1:a2:bc"; without the
// lengths both would be "abc".
void add_field(Sha256& digest, std::string_view field) {
    // The length first, so that no two different requests give the same bytes.
    const std::string length = fmt::format("{}:", field.size());
    digest.update(std::as_bytes(std::span(length)));
    digest.update(std::as_bytes(std::span(field)));
}

// Everything that decides which server a session is logged in to, and as
// whom: a digest, so that the password is not kept beside the session.
std::string request_key(const UploadConfig& config) {
    Sha256 digest;
    add_field(digest, config.protocol ? protocol_key(*config.protocol) : std::string_view{});
    add_field(digest, config.host);
    add_field(digest, fmt::format("{}", config.port));
    add_field(digest, config.username);
    add_field(digest, config.password);
    add_field(digest, config.accept_new_host_key ? "accept-new" : "known-only");
    // An FTP session has told the server how its names travel.
    add_field(digest, name_charset_key(config.charset));
    return digest.hex_digest();
}

void close_politely(std::unique_ptr<TransferSession>& session) {
    if (session) {
        session->close_session();
        session.reset();
    }
}

}  // namespace

SessionHandover::SessionHandover(std::chrono::milliseconds idle_limit) : idle_limit_(idle_limit) {}

// The session is taken out under the lock, so the closer cannot close it too. The join must come
// after the lock is released, since the closer needs the mutex to see ending_ and leave its loop.
SessionHandover::~SessionHandover() {
    std::optional<Kept> left;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        left = take_kept_locked();
    }
    changed_.notify_all();
    if (closer_.joinable()) {
        closer_.join();
    }
    if (left) {
        close_politely(left->session);
    }
}

bool SessionHandover::takes_part(const UploadConfig& config) {
    return config.protocol.has_value() && config.connections > 1;
}

void SessionHandover::keep(const UploadConfig& config, std::unique_ptr<TransferSession> session) {
    if (!session) {
        return;
    }
    std::optional<Kept> replaced;
    {
        std::lock_guard lock(mutex_);
        if (ending_) {
            // Too late to keep anything: the session goes straight to the close below, its key and
            // time unused.
            replaced = Kept{{}, {}, std::move(session)};
        } else {
            replaced = take_kept_locked();
            kept_ = Kept{request_key(config), std::chrono::steady_clock::now() + idle_limit_,
                         std::move(session)};
            // The first session kept starts the thread, which then serves all later ones until the
            // destructor joins it.
            if (!closer_.joinable()) {
                closer_ = std::thread([this] { expire(); });
            }
        }
    }
    changed_.notify_all();
    if (replaced) {
        close_politely(replaced->session);
    }
}

// Empties the holder whether or not the session fits: one kept for another request is closed, not
// put back.
std::unique_ptr<TransferSession> SessionHandover::take(const UploadConfig& config,
                                                       orvane::StopToken stop) {
    std::optional<Kept> kept;
    {
        std::lock_guard lock(mutex_);
        kept = take_kept_locked();
    }
    changed_.notify_all();
    if (!kept) {
        return nullptr;
    }
    // The time is compared here as well because the closer may not have woken yet. The connection
    // itself is looked at last, only for a session that matches and is still in time.
    const bool usable = kept->key == request_key(config) &&
                        std::chrono::steady_clock::now() < kept->until &&
                        kept->session->idle_connection_intact();
    if (!usable) {
        close_politely(kept->session);
        return nullptr;
    }
    kept->session->follow_stop(std::move(stop));
    return std::move(kept->session);
}

bool SessionHandover::holds() {
    std::lock_guard lock(mutex_);
    return kept_.has_value();
}

// The caller must hold mutex_. The exchange leaves kept_ empty, whereas a plain move would leave
// it engaged around a null session.
std::optional<SessionHandover::Kept> SessionHandover::take_kept_locked() {
    return std::exchange(kept_, std::nullopt);
}

void SessionHandover::expire() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        if (!kept_) {
            changed_.wait(lock);
            continue;
        }
        // A copy, because the wait releases the mutex and kept_ may be replaced or emptied
        // meanwhile.
        const auto until = kept_->until;
        if (changed_.wait_until(lock, until) == std::cv_status::no_timeout) {
            continue;  // taken, replaced or ending: look again
        }
        // Checked again after the timeout: keep() may have put in a newer session just before the
        // lock came back, and that one has its own time to run.
        if (kept_ && kept_->until <= std::chrono::steady_clock::now()) {
            std::optional<Kept> expired = take_kept_locked();
            lock.unlock();
            close_politely(expired->session);
            lock.lock();
        }
    }
}

}  // namespace orvane::transfer
