#pragma once
// What a box job came to, in words: the lines torvikctl prints for it, the station's line, and
// the texts of a stop at once. Every text is made here from the job's record, so that the lines
// on standard error, the JSON message and the station's line say the same.

#include <string>
#include <vector>

#include "device/job_record.h"
#include "station/box_jobs.h"

namespace torvik::station {

// Who reads the advice: a command is run again, while the station writes a box again when it
// is plugged in again. Station is torvikctl's, in a terminal; Window is the station window's,
// for people who never open one: its advice is one thing to do with the box or the computer,
// never a command.
enum class Audience { Command, Station, Window };

struct BoxWords {
    std::vector<std::string> lines; // what happened, one line each
    std::string advice;             // what to do, one line; empty when there is nothing to do
    std::string data;               // for standard output, whole lines: verify's differences
    std::string outcome;            // for a summary: "written", "identical", "wrong USB port", ...
};

// `width`: the columns a line may take (a terminal's, less the box's label in front); a line of
// differences wider than that names only the first. 0: no limit.
BoxWords box_words(const BoxJob& job, Audience audience = Audience::Command, std::size_t width = 0);

// The lines, then the advice, each ending with a line break.
std::string message_of(const BoxWords& words);

// The station's words for a box on one line: "written and verified", with what the box refused
// or did not confirm in brackets, or "failed (wrong USB port): " and what happened and what to do.
std::string station_words(const BoxJob& job, Audience audience = Audience::Station);

// The station counts a box as done when it holds the file.
bool holds_the_file(const BoxJob& job);

// "The TORVIK 2 may now hold part of show.json: MIDI Mode written; Rapid Mode refused; Debounce
// may or may not have been written; GO, ... not. Run the write again." for a write that ended
// with `fates`, with `advice` at the end.
std::string partial_write_text(const std::string& file, const device::Fates& fates,
                               const std::string& advice);

// A write of `file` to the box on `port` cut short by a stop at once, with `fates` as it stood;
// `written`: every request was done, and the box was being read back.
std::string stopped_write_text(const std::string& file, const std::string& port,
                               const device::Fates& fates, bool written, Audience audience);
std::string stopped_reset_text();

// "3 boxes: 2 written, 1 skipped (no answer)": outcomes counted in order of first appearance.
std::string summary_line(const std::vector<std::string>& outcomes);

} // namespace torvik::station
