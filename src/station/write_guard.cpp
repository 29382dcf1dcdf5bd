/*
 * Keeps one entry for each handshake, write or reset in progress, and a Job handle through which
 * its owner reports how far it is. One mutex covers the entries, the listener and the last words,
 * so a stop sees each job either before or after a step, never between. stop records the signal,
 * which makes begin refuse new commands' work; stop_at_once halts the writes and words what each
 * box may hold.
 */
#include "station/write_guard.h"

#include <algorithm>

#include "station/box_words.h"
#include "station/message_names.h"

namespace torvik::station {

WriteGuard::Job::~Job()
{
    // Does nothing more if the owner has already called end(); otherwise, as when an exception
    // unwinds the job, the entry is settled here.
    end();
}

void WriteGuard::Job::written()
{
    const std::scoped_lock lock(guard_.mutex_);
    // Must come before end(), which clears entry_.
    entry_->written = true;
}

bool WriteGuard::Job::end()
{
    const std::scoped_lock lock(guard_.mutex_);
    if (!entry_)
        return guard_.stop_signal_ != 0; // ended before
    // A command's write or reset stays listed as done, so stop still finds an entry and returns
    // true. Handshakes and station jobs are removed.
    if (!entry_->handshake && !entry_->station) {
        entry_->done = true;
        entry_->progress = nullptr; // the job's, which goes with it
    } else {
        std::erase_if(guard_.entries_, [this](const auto& entry) { return entry.get() == entry_; });
    }
    entry_ = nullptr;
    return guard_.stop_signal_ != 0;
}

std::unique_ptr<WriteGuard::Job> WriteGuard::begin(Entry entry, bool even_after_stop)
{
    // Held over both the test and the insertion: a stop comes either before, and refuses the job,
    // or after, and finds its entry.
    const std::scoped_lock lock(mutex_);
    if (stop_signal_ != 0 && !even_after_stop)
        return nullptr;
    // begin_handshake passes even_after_stop too, but a handshake is not marked as the station's;
    // only a begin_write with true is.
    entry.station = even_after_stop && !entry.handshake;
    // Allocated on its own, so the address the Job keeps stays good when the vector grows or other
    // entries are erased.
    entries_.push_back(std::make_unique<Entry>(std::move(entry)));
    return std::make_unique<Job>(*this, *entries_.back());
}

std::unique_ptr<WriteGuard::Job> WriteGuard::begin_write(const std::string& device,
                                                         const std::string& file,
                                                         device::WriteProgress& progress,
                                                         bool even_after_stop)
{
    return begin({device, file, &progress}, even_after_stop);
}

std::unique_ptr<WriteGuard::Job> WriteGuard::begin_reset(const std::string& device)
{
    return begin({device, {}, nullptr}, false);
}

std::unique_ptr<WriteGuard::Job> WriteGuard::begin_handshake(const std::string& device)
{
    // Admitted even after a stop; the refusal comes at the begin_write or begin_reset that
    // follows.
    return begin({device, {}, nullptr, false, true}, true);
}

void WriteGuard::set_stop_listener(std::function<void(int signal)> listener)
{
    const std::scoped_lock lock(mutex_);
    stop_listener_ = std::move(listener);
}

bool WriteGuard::stop(int signal)
{
    const std::scoped_lock lock(mutex_);
    // Set before the listener runs. The listener is called with mutex_ held, so it must not call a
    // member that locks it; stop_signal() does not.
    stop_signal_ = signal;
    if (!stop_listener_)
        return !entries_.empty();
    // Under the lock, so that a listener that set_stop_listener has removed is never called
    // after (the station goes once it stops listening); it only posts an event.
    stop_listener_(signal);
    return true;
}

WriteGuard::StoppedAtOnce WriteGuard::stop_at_once()
{
    const std::scoped_lock lock(mutex_);
    StoppedAtOnce stopped;
    // Jobs done are known: nothing is cut short.
    std::vector<const Entry*> going_on;
    for (const auto& entry : entries_)
        if (!entry->done)
            going_on.push_back(entry.get());
    if (going_on.empty())
        return stopped;
    // Under one lock with the lines: a write that ends meanwhile must not be called in progress.
    const bool writing = std::any_of(going_on.begin(), going_on.end(), [](const Entry* entry) {
        return entry->progress && !entry->written;
    });
    // Null progress means a reset only because done entries were left out above: end() clears the
    // progress of a finished write as well.
    const bool resetting = std::any_of(going_on.begin(), going_on.end(), [](const Entry* entry) {
        return !entry->progress && !entry->handshake;
    });
    // Decides whether lines name their device. One write beside two handshakes gives 1, so its
    // line has no name in front.
    const auto sending = std::count_if(going_on.begin(), going_on.end(),
                                       [](const Entry* entry) { return !entry->handshake; });
    // A write in progress goes before a reset. If the only jobs are handshakes or read-backs, the
    // plain sentence is used.
    stopped.text = writing     ? "Stopped at once, during a write.\n"
                   : resetting ? "Stopped at once, during a reset.\n"
                               : "Stopped at once.\n";
    for (const Entry* entry : going_on) {
        CutJob& job =
            stopped.jobs.emplace_back(CutJob{entry->device, {}, entry->written, entry->handshake});
        if (entry->handshake)
            continue; // nothing sent to that box
        std::string line = stopped_reset_text();
        if (entry->progress) {
            // Halted before the line is worded, so that the text and the CutJob rest on the same
            // fates.
            job.fates = entry->progress->halt();
            line = stopped_write_text(entry->file, entry->device, *job.fates, entry->written,
                                      entry->station ? Audience::Station : Audience::Command);
        }
        stopped.text += (sending > 1 ? name_in_message(entry->device) + ": " : "") + line + "\n";
    }
    return stopped;
}

void WriteGuard::set_last_words(LastWordsSource source)
{
    const std::scoped_lock lock(mutex_);
    last_words_ = std::move(source);
}

WriteGuard::LastWordsSource WriteGuard::status_stands(int status)
{
    return [status](const StoppedAtOnce& /*stopped*/, int /*exit_status*/) {
        return LastWords{{}, {}, status};
    };
}

WriteGuard::LastWords WriteGuard::last_words(const StoppedAtOnce& stopped, int exit_status)
{
    const std::scoped_lock lock(mutex_);
    if (!last_words_)
        return {{}, {}, exit_status};
    // Runs under the lock, so the source must not call back into members that take it.
    return last_words_(stopped, exit_status);
}

} // namespace torvik::station
