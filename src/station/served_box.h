#pragma once
// A box that a command served: its job, the words said of it, its exit status.

#include "station/box_jobs.h"
#include "station/box_words.h"
#include "station/exit_status.h"

namespace torvik::station {

struct ServedBox {
    BoxJob job;
    BoxWords words;
    ExitStatus status = ExitStatus::Failed;
};

// `width`: as box_words takes it.
inline ServedBox served(BoxJob job, Audience audience, std::size_t width = 0)
{
    ServedBox box{std::move(job), {}, ExitStatus::Failed};
    box.words = box_words(box.job, audience, width);
    box.status = exit_status_of(box.job.verdict(), box.job.record);
    return box;
}

} // namespace torvik::station
