#include "station/write_guard.h"

#include <algorithm>

#include "station/box_words.h"
#include "station/message_names.h"

namespace torvik::station {

WriteGuard::Job::~Job()
{
    end();
}

void WriteGuard::Job::written()
{
    const std::scoped_lock lock(guard_.mutex_);
    entry_->written = true;
}

bool WriteGuard::Job::end()
{
    const std::scoped_lock lock(guard_.mutex_);
    std::erase_if(guard_.entries_, [this](const auto& entry) { return entry.get() == entry_; });
    entry_ = nullptr;
    return guard_.stop_signal_ != 0;
}

std::unique_ptr<WriteGuard::Job> WriteGuard::begin(Entry entry, bool even_after_stop)
{
    const std::scoped_lock lock(mutex_);
    if (stop_signal_ != 0 && !even_after_stop)
        return nullptr;
    entry.station = even_after_stop && !entry.handshake;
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
    stop_signal_ = signal;
    if (!stop_listener_)
        return !entries_.empty();
    // Under the lock, so that a listener that set_stop_listener has removed is never called
    // after (the station goes once it stops listening); it only posts an event.
    stop_listener_(signal);
    return true;
}

std::string WriteGuard::stop_at_once()
{
    const std::scoped_lock lock(mutex_);
    if (entries_.empty())
        return {};
    // Under one lock with the lines: a write that ends meanwhile must not be called in progress.
    const bool writing = std::any_of(entries_.begin(), entries_.end(), [](const auto& entry) {
        return entry->progress && !entry->written;
    });
    const bool resetting = std::any_of(entries_.begin(), entries_.end(), [](const auto& entry) {
        return !entry->progress && !entry->handshake;
    });
    const auto sending = std::count_if(entries_.begin(), entries_.end(),
                                       [](const auto& entry) { return !entry->handshake; });
    std::string text = writing     ? "Stopped at once, during a write.\n"
                       : resetting ? "Stopped at once, during a reset.\n"
                                   : "Stopped at once.\n";
    for (const auto& entry : entries_) {
        if (entry->handshake)
            continue; // nothing sent to that box
        const std::string line =
            entry->progress
                ? stopped_write_text(entry->file, entry->device, entry->progress->halt(),
                                     entry->written,
                                     entry->station ? Audience::Station : Audience::Command)
                : stopped_reset_text();
        text += (sending > 1 ? name_in_message(entry->device) + ": " : "") + line + "\n";
    }
    return text;
}

} // namespace torvik::station
