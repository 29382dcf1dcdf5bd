#pragma once
// The boxes' writes and resets in progress, so that a stop signal lets them finish and starts
// no other, and a second signal can say what each box may hold. Every member may be called from
// any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/job_record.h"

namespace torvik::station {

class WriteGuard {
    struct Entry {
        std::string device;
        std::string file;
        device::WriteProgress* progress = nullptr; // null for a reset
        bool written = false;   // under the guard's mutex: every request is done, reading back
        bool handshake = false; // nothing sent yet: the job only finds out whether it may begin
        bool station = false;   // the station's job: its advice is the station's
        // A command's write or reset whose result is known but may not be said yet: a first
        // stop signal lets the command say it, as it lets a write in progress finish.
        bool done = false;
    };

public:
    // One box's write or reset, from its first request until what it did is known: for a
    // write, until its read-back ends.
    class Job {
    public:
        Job(WriteGuard& guard, Entry& entry) : guard_(guard), entry_(&entry) {}
        ~Job();
        Job(const Job&) = delete;
        Job& operator=(const Job&) = delete;

        // Every request is done: the write is over, the read-back follows.
        void written();
        // What it did is known. A command's write or reset: a first stop signal from now on
        // lets the command say it; anything else: a stop signal no longer waits for it.
        // Returns whether one came while it went on (and so waited for it).
        bool end();

    private:
        WriteGuard& guard_;
        Entry* entry_; // null once ended
    };

    // Begins the write of `file` to the box on `device`, whose requests `progress` records,
    // unless a stop was asked for: then null, and nothing is to be sent. `even_after_stop`: the
    // job began before the stop (the station's), and finishes as a write in progress does.
    std::unique_ptr<Job> begin_write(const std::string& device, const std::string& file,
                                     device::WriteProgress& progress, bool even_after_stop = false);
    std::unique_ptr<Job> begin_reset(const std::string& device);
    // The box's handshake (and what is read before a write or reset), until begin_write or
    // begin_reset: a stop signal meanwhile waits for it, so that the job ends saying nothing
    // was sent, rather than in silence.
    std::unique_ptr<Job> begin_handshake(const std::string& device);

    // The first stop signal: no write begins from now on. Returns whether a write or reset is
    // in progress (a write's read-back too), to be let finish, or done with its result still to
    // be said, or a listener ends the command in order.
    bool stop(int signal);
    // A command that ends in order when asked (the station) hears of the first stop signal
    // here, on the signal's thread; while one listens, stop() always lets it end in order.
    // An empty listener ends the listening.
    void set_stop_listener(std::function<void(int signal)> listener);

    // The signal that asked to stop; 0 while none did.
    int stop_signal() const { return stop_signal_; }

    // A job that a stop at once cut short.
    struct CutJob {
        std::string device;
        std::optional<device::Fates> fates; // a write's, as halted; none for a reset
        bool written = false;               // every request was done: it was reading the box back
        bool handshake = false;             // nothing was sent
    };
    struct StoppedAtOnce {
        std::string text; // what stop_at_once says
        std::vector<CutJob> jobs;
    };

    // For a stop at once: halts every write (no request goes out any more). `text` says
    // "Stopped at once, during a write." while one is in progress, else "Stopped at once, during
    // a reset." while one is, else "Stopped at once.", then a line for each box whose write
    // began and whose result is not known yet, what it may now hold ("DEVICE: " in front when
    // there are several); it is empty when there is no job.
    StoppedAtOnce stop_at_once();

    // What a command that ends in order (the station) says when a stop at once ends it instead:
    // `err` after the stop's text, `out` on standard output, and the status it ends with.
    struct LastWords {
        std::string err;
        std::string out;
        int exit_status = 0;
    };
    using LastWordsSource = std::function<LastWords(const StoppedAtOnce& stopped, int exit_status)>;
    // Called on the stop signal's thread, under the guard's lock: once an empty source is set,
    // the one before is never called again.
    void set_last_words(LastWordsSource source);
    // A source for a command that has said how it ended: nothing more, and its `status`.
    static LastWordsSource status_stands(int status);
    // The source's words for `stopped`; with none set, nothing to say and `exit_status`.
    LastWords last_words(const StoppedAtOnce& stopped, int exit_status);

private:
    std::unique_ptr<Job> begin(Entry entry, bool even_after_stop);

    mutable std::mutex mutex_;
    std::function<void(int)> stop_listener_; // under mutex_
    LastWordsSource last_words_;             // under mutex_
    // The jobs whose result is not known yet, and a command's writes and resets that are done
    // (which stay to the command's end), under mutex_.
    std::vector<std::unique_ptr<Entry>> entries_;
    std::atomic<int> stop_signal_{0};
};

} // namespace torvik::station
