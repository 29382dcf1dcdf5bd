/*
 * Keeps the list of boxes and moves them through their states as ports come and go and jobs end.
 * The watcher's reports reach appeared and vanished; begin_due_boxes then starts as many Waiting
 * boxes as the count permits, each job on its own thread. A job thread leaves boxes_ alone:
 * run_job puts its result in on_the_way_ and posts job_done, which stores it in the box, starts
 * further boxes and checks for the end. A stop forbids new jobs, and finish_if_done reports the
 * end when the last job is gone.
 */
#include "station/station_engine.h"

#include <QEventLoop>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "protocol/commands.h"
#include "station/box_jobs.h"
#include "station/message_names.h"

namespace torvik::station {

bool companion_not_allowed(const StationSettings& settings)
{
    return settings.wanted.mode_code == protocol::COMPANION_MODE_CODE && !settings.allow_companion;
}

bool StationBox::holds_the_file() const
{
    // The station:: is needed: inside the member its own name hides the free function. A box
    // without a result does not hold the file.
    return last && station::holds_the_file(last->job);
}

StationEngine::StationEngine(StationSettings settings, device::SerialFacility& facility,
                             std::unique_ptr<device::PortWatcher> watcher, Events events,
                             WriteGuard& guard)
    : settings_(std::move(settings)), facility_(facility), watcher_(std::move(watcher)),
      events_(std::move(events)), guard_(guard)
{}

// own_guard_ is declared before guard_ in the class, so it exists when guard_ is bound to it;
// swapping the two members would break this.
StationEngine::StationEngine(StationSettings settings, device::SerialFacility& facility,
                             std::unique_ptr<device::PortWatcher> watcher, Events events)
    : settings_(std::move(settings)), facility_(facility), watcher_(std::move(watcher)),
      events_(std::move(events)), own_guard_(std::make_unique<WriteGuard>()), guard_(*own_guard_)
{}

// The explicit clear matters: on_the_way_ and its mutex are declared after jobs_, so they would be
// destroyed before the map joined its threads, while run_job may still use them. Results posted
// but not delivered are dropped with context_.
StationEngine::~StationEngine()
{
    // Joined before the context goes: a job's last act is to post its result to it.
    jobs_.clear();
}

void StationEngine::start()
{
    if (companion_not_allowed(settings_))
        throw std::invalid_argument(settings_.file_shown + " switches boxes into Companion Mode");
    // Set before the watcher starts, because appeared and vanished ignore reports while it is
    // false.
    running_ = true;
    watcher_->start({[this](const device::PortInfo& port) { appeared(port); },
                     [this](const std::string& device) { vanished(device); }});
}

void StationEngine::stop()
{
    if (!running_ || stopping_)
        return;
    // Set before the callback, so that nothing called from here on can begin another box. With no
    // job running, Events::ended comes from within this call.
    stopping_ = true;
    if (!jobs_.empty() && events_.stopping)
        events_.stopping(jobs_.size());
    finish_if_done();
}

bool StationEngine::count_reached() const
{
    return settings_.count && holding() >= *settings_.count;
}

int StationEngine::held_before_untouched() const
{
    // A held_before box stops counting here once this station writes it, and from then on counts
    // by its own result, so it is never counted twice. With A and B held before and A written
    // again but failed, this gives 1.
    return static_cast<int>(std::count_if(
        settings_.held_before.begin(), settings_.held_before.end(), [this](const std::string& key) {
            const StationBox* box = find(key);
            return !box || (!box->last && box->state != BoxState::Writing);
        }));
}

// Goes by the last result, whatever the state: a box that held the file still counts while it is
// written again, until a new result replaces the old.
int StationEngine::holding() const
{
    return held_before_untouched()
           + static_cast<int>(
               std::count_if(boxes_.begin(), boxes_.end(),
                             [](const StationBox& box) { return box.holds_the_file(); }));
}

StationTotals StationEngine::totals() const
{
    return totals_of(boxes_);
}

StationTotals totals_of(const std::vector<StationBox>& boxes)
{
    StationTotals totals;
    for (const StationBox& box : boxes) {
        // Tested first, so a box being written again counts as writing and not by its earlier
        // result.
        if (box.state == BoxState::Writing)
            ++totals.writing;
        else if (box.last)
            ++(box.holds_the_file() ? totals.ready : totals.failed);
        else if (box.state == BoxState::Waiting)
            ++totals.waiting;
        else
            ++totals.not_written;
    }
    return totals;
}

int exit_status_of(const std::vector<StationBox>& boxes)
{
    // Stays 0 for an empty list as well.
    int highest = 0;
    for (const StationBox& box : boxes)
        if (!box.holds_the_file())
            highest =
                std::max(highest, exit_code(box.last ? box.last->status : ExitStatus::Failed));
    return highest;
}

std::string summary_of(const std::vector<StationBox>& boxes)
{
    int good = 0;
    std::string failed;
    std::string not_written;
    int failures = 0;
    int unwritten = 0;
    for (const StationBox& box : boxes) {
        if (box.holds_the_file()) {
            ++good;
        } else if (box.last) {
            failed += (failures++ == 0 ? "" : ", ") + name_in_message(box.label);
        } else {
            not_written += (unwritten++ == 0 ? "" : ", ") + name_in_message(box.label);
        }
    }
    std::string line = std::to_string(boxes.size()) + (boxes.size() == 1 ? " box" : " boxes");
    // The first part that is present follows a colon, later ones a comma. Two boxes that both
    // failed give "2 boxes: 2 failed: " and their names; no boxes give just "0 boxes".
    const char* separator = ": ";
    if (good > 0) {
        line += separator + std::to_string(good) + " written and verified";
        separator = ", ";
    }
    if (failures > 0) {
        line += separator + std::to_string(failures) + " failed: " + failed;
        separator = ", ";
    }
    if (unwritten > 0)
        line += separator + std::to_string(unwritten) + " not written: " + not_written;
    return line;
}

std::vector<StationBox> cut_short(std::vector<StationBox> boxes,
                                  const std::vector<WriteGuard::CutJob>& jobs,
                                  const std::map<std::string, ServedBox>& ended,
                                  const StationSettings& settings)
{
    const auto now = std::chrono::system_clock::now();
    const auto done_with = [now](StationBox& box, ServedBox result) {
        box.last = std::move(result);
        box.state = BoxState::Done;
        box.done = box.changed = now;
    };
    for (StationBox& box : boxes) {
        if (box.state != BoxState::Writing)
            continue;
        // A job's own result goes before what the guard knows: the job may have ended while the
        // event loop has not yet stored its result in the box.
        if (const auto result = ended.find(box.key); result != ended.end()) {
            done_with(box, result->second);
            continue;
        }
        // The guard knows jobs by device, not by box key. Only a write carries fates, so a
        // handshake on the same port does not match.
        const auto job = std::find_if(jobs.begin(), jobs.end(), [&](const WriteGuard::CutJob& cut) {
            return cut.device == box.port && cut.fates;
        });
        if (job == jobs.end()) { // nothing was sent to it
            // An earlier result in last is kept, and totals and exit status still go by it.
            box.state = BoxState::NotWritten;
            box.changed = now;
            continue;
        }
        // Builds the record of a write that failed, so that served derives words and status as it
        // does for a job that ended by itself.
        BoxJob cut;
        cut.port = box.port;
        cut.serial_number = box.serial_number;
        cut.label = box.label;
        cut.file = settings.file_shown;
        device::JobRecord& record = cut.record;
        record.job = device::JobKind::Write;
        record.handshake = device::HandshakeResult::Answered;
        // Once every request was done, the job was reading back; before that it was still writing.
        record.stage = job->written ? device::Stage::ReadBack : device::Stage::Write;
        record.failure = device::Failure{device::Failure::Kind::Other,
                                         protocol::PortErrorKind::Other, "Stopped at once."};
        record.fates = *job->fates;
        record.wanted = settings.wanted;
        done_with(box, served(std::move(cut), Audience::Station));
    }
    return boxes;
}

std::map<std::string, ServedBox> StationEngine::results_on_the_way() const
{
    const std::scoped_lock lock(on_the_way_mutex_);
    return on_the_way_;
}

int StationEngine::exit_status() const
{
    return exit_status_of(boxes_);
}

// Casting const away is allowed because this overload is called on a non-const engine, whose
// boxes_ is not const either.
StationBox* StationEngine::find(const std::string& key)
{
    return const_cast<StationBox*>(std::as_const(*this).find(key));
}

const StationBox* StationEngine::find(const std::string& key) const
{
    const auto found = std::find_if(boxes_.begin(), boxes_.end(),
                                    [&](const StationBox& box) { return box.key == key; });
    // Points into boxes_, so it is good only until a box is added there.
    return found == boxes_.end() ? nullptr : &*found;
}

void StationEngine::changed(StationBox& box, BoxState state)
{
    // State and time are set before the callback, which therefore sees the box as it now stands.
    box.state = state;
    box.changed = std::chrono::system_clock::now();
    if (events_.box_changed)
        events_.box_changed(box);
}

void StationEngine::appeared(const device::PortInfo& port)
{
    if (!running_)
        return;
    const std::string& serial = port.usb.serial_number;
    // With serial S already on /dev/ttyACM0 and not unplugged, a second S on /dev/ttyACM1 gets the
    // key /dev/ttyACM1. Had the first gone away, the key stays S and the box is taken up again on
    // its new port.
    std::string key = serial.empty() ? port.device : serial;
    // Two ports with one serial number at once are two boxes as far as the station can tell.
    if (const StationBox* same = find(key); same && same->port != port.device
                                            && same->state != BoxState::Unplugged
                                            && !gone_.contains(key))
        key = port.device;
    StationBox* box = find(key);
    if (!box) {
        boxes_.push_back({key, {}, {}, {}, BoxState::Waiting, std::nullopt, {}, {}});
        box = &boxes_.back();
    }
    // Refreshed for known boxes too, since a box may return on another port.
    box->port = port.device;
    box->serial_number = serial;
    box->label = port_label(port.device, serial);
    if (box->state == BoxState::Writing) {
        // Plugged in again while the job of its last plug-in runs: its turn comes after.
        gone_.erase(key);
        // job_done turns this into Waiting, so the new plug-in gets a write of its own. A key is
        // in gone_ or back_, never in both: appeared and vanished each remove it from one before
        // adding it to the other.
        back_.insert(key);
        return;
    }
    changed(*box, BoxState::Waiting);
    begin_due_boxes();
}

void StationEngine::vanished(const std::string& device)
{
    if (!running_)
        return;
    // More than one box may carry this port name, since an unplugged box keeps its last one; the
    // state tests below leave such a box alone.
    for (StationBox& box : boxes_) {
        if (box.port != device)
            continue;
        if (box.state == BoxState::Writing) {
            // Its job finds out itself, and its result comes as usual.
            back_.erase(box.key);
            gone_.insert(box.key);
        } else if (box.state == BoxState::Waiting || box.state == BoxState::Done) {
            changed(box, BoxState::Unplugged);
        }
    }
}

void StationEngine::begin_due_boxes()
{
    // running_ and stopping_ are tested on every turn because begin calls box_changed, and that
    // callback may call stop().
    for (std::size_t i = 0; i < boxes_.size() && running_ && !stopping_; ++i) {
        if (boxes_[i].state != BoxState::Waiting)
            continue;
        if (settings_.count) {
            // The boxes in hand: those that hold the file and those being written.
            int in_hand = held_before_untouched();
            for (const StationBox& box : boxes_)
                in_hand += box.state == BoxState::Writing || box.holds_the_file() ? 1 : 0;
            // With a count of 5, three boxes holding the file and one being written make 4, so one
            // more begins; the next Waiting box then finds 5 and stays. If a write fails, job_done
            // comes back here and the place is free again.
            if (in_hand >= *settings_.count)
                return;
        }
        begin(boxes_[i]);
    }
}

void StationEngine::begin(StationBox& box)
{
    BoxJob job;
    job.port = box.port;
    job.serial_number = box.serial_number;
    job.label = box.label;
    job.file = settings_.file_shown;
    job.record.wanted = settings_.wanted;
    const int id = next_job_++;
    // The thread gets copies of the key and the job, because boxes_ may grow and move its elements
    // while the job runs.
    jobs_.emplace(id, std::jthread([this, id, key = box.key, job = std::move(job)]() mutable {
                      run_job(id, key, std::move(job));
                  }));
    // Setting Writing after the thread has started cannot overtake Done: job_done is queued to
    // this thread and runs only when control is back in the event loop.
    changed(box, BoxState::Writing);
}

void StationEngine::run_job(int id, const std::string& key, BoxJob job)
{
    {
        // A std::thread has no Qt event dispatcher, and a serial port's socket notifiers warn
        // without one; an event loop object gives it one.
        const QEventLoop dispatcher_for_this_thread;
        // An exception that left the thread's function would end the whole process; here it
        // becomes the job's failure, and the box gets a result like any other.
        try {
            // Begun before any stop: it finishes as a write in progress does.
            write_job(facility_, job, guard_, {settings_.allow_companion, true});
        } catch (const std::exception& error) {
            job.record.failure = device::Failure::of(error);
        }
    }
    ServedBox result = served(std::move(job), Audience::Station);
    {
        // Stored before it is posted. The other way round, job_done could erase the key first and
        // leave a stale entry behind.
        const std::scoped_lock lock(on_the_way_mutex_);
        on_the_way_.insert_or_assign(key, result);
    }
    QMetaObject::invokeMethod(
        &context_,
        [this, id, key, box = std::move(result)]() mutable { job_done(id, key, std::move(box)); },
        Qt::QueuedConnection);
}

void StationEngine::job_done(int id, const std::string& key, ServedBox result)
{
    // Taken out first, so that stop and finish_if_done below no longer count this job.
    jobs_.erase(id); // joins the thread, which has just returned
    // Never null: boxes are not removed from boxes_, and a key does not change.
    StationBox& box = *find(key);
    box.last = std::move(result);
    box.done = std::chrono::system_clock::now();
    changed(box, BoxState::Done);
    {
        // Only now: those who saw the box change have it.
        const std::scoped_lock lock(on_the_way_mutex_);
        // The entry is still this job's, since the same box can begin again only further down.
        on_the_way_.erase(key);
    }
    if (gone_.erase(key) > 0)
        changed(box, BoxState::Unplugged);
    else if (back_.erase(key) > 0)
        changed(box, BoxState::Waiting);
    // A stop may have come already: then the station ends once this was the last job.
    if (count_reached())
        stop();
    // A failed box may have freed a place under the count, and one plugged in again may now be
    // due. After a stop this does nothing.
    begin_due_boxes();
    finish_if_done();
}

void StationEngine::finish_if_done()
{
    if (!running_ || !stopping_ || !jobs_.empty())
        return;
    // Cleared before the callbacks, so a stop() from one of them returns at once and ended comes
    // only once.
    running_ = false; // the watcher's reports are not heard any more
    for (StationBox& box : boxes_)
        if (box.state == BoxState::Waiting)
            changed(box, BoxState::NotWritten);
    if (events_.ended)
        events_.ended();
}

} // namespace torvik::station
