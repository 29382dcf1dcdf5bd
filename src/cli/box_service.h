#pragma once
// Serving boxes in parallel: one job per port at the same time, each in its own thread, each
// box's words printed as soon as it is done.

#include <functional>
#include <string>
#include <vector>

#include "cli/context.h"

namespace torvik::cli {

// Runs `job` for every port at the same time, one thread each, so that each port is opened
// and used in its own thread only; `blank` is each job's start (its file and settings). Each
// box's message goes to standard error as soon as it is done, whole, prefixed when there are
// several with its label; the reporter gets its data. Ends with the status of them all: a
// summary line when there are several; with `skip_silent` (--all), ports that answer nothing
// are skipped, and count as wrong ones when no port answered at all. The served boxes are kept
// in context.served.
int serve_all(CommandContext& context, const std::vector<std::string>& ports, bool skip_silent,
              const station::BoxJob& blank, const std::function<void(station::BoxJob&)>& job);

// Every line of `text` with "prefix: " in front; empty lines get the bare prefix.
std::string prefix_lines(const std::string& text, const std::string& prefix);

} // namespace torvik::cli
