#pragma once
// A box that a command served: its job, the words said of it, its exit status.

#include "cli/box_jobs.h"
#include "cli/box_words.h"
#include "cli/exit_status.h"

namespace torvik::cli {

struct ServedBox {
    BoxJob job;
    BoxWords words;
    ExitStatus status = ExitStatus::Failed;
};

inline ServedBox served(BoxJob job, Audience audience)
{
    ServedBox box{std::move(job), {}, ExitStatus::Failed};
    box.words = box_words(box.job, audience);
    box.status = exit_status_of(box.job.verdict(), box.job.record);
    return box;
}

} // namespace torvik::cli
