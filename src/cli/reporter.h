#pragma once
// The form of torvikctl's results on standard output, chosen once at start: words for people,
// or JSON for scripts (--json). The messages on standard error are the same in both.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "device/serial_port.h"
#include "settings/settings_file.h"
#include "station/served_box.h"
#include "station/station_engine.h"

namespace torvik::cli {

struct DiffResult {
    std::string first;
    std::string second;
    std::string_view status; // "identical", "differs", "invalid"
    station::ExitStatus exit_status = station::ExitStatus::Done;
    std::vector<std::string> lines; // the differences in words
    std::vector<settings::Difference> differences;
};

class Reporter {
public:
    virtual ~Reporter() = default;

    // Whether the boxes' USB serial numbers are wanted even for one box.
    virtual bool names_every_box() const = 0;

    // A box is done: what it gives for standard output, with `label` in front of each line
    // when there are several.
    virtual void box_done(const station::ServedBox& box,
                          const std::optional<std::string>& label) = 0;

    // A command that serves boxes has ended with `exit_status` (read, write, verify, reset):
    // `said` is what it said beyond the boxes.
    virtual void boxes_ended(std::string_view command, const std::optional<std::string>& file,
                             int exit_status, std::string_view said,
                             const std::vector<station::ServedBox>& boxes) = 0;

    // diff, once it has said what it says on standard error (`said`).
    virtual void diff(const DiffResult& result, std::string_view said) = 0;

    virtual void ports(const std::vector<device::PortInfo>& ports) = 0;

    // The station's line for a box, at `time` (ISO 8601, local time) or `clock` ("14:03:12").
    virtual void station_box(std::string_view time, std::string_view clock, std::string_view file,
                             const station::ServedBox& box) = 0;
    // A box plugged in when the station ended, and never written.
    virtual void station_not_written(std::string_view time, std::string_view clock,
                                     std::string_view file, std::string_view port,
                                     std::string_view serial_number, std::string_view label) = 0;
    // The station has ended with `exit_status` (or was refused at start: no boxes): `said` is
    // what it said beyond the boxes' lines; each box once, with its last result.
    virtual void station_ended(std::string_view file, int exit_status, std::string_view said,
                               const std::vector<station::StationBox>& boxes) = 0;
};

std::unique_ptr<Reporter> text_reporter(std::ostream& out);
std::unique_ptr<Reporter> json_reporter(std::ostream& out);

} // namespace torvik::cli
