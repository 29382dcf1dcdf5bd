/*
 * Renders finished results on standard output, as lines for people or as JSON, through two
 * implementations of Reporter that the factories at the end hand out. The text form prints a
 * command's boxes as each one is done and has nothing left to print at its end; the JSON form
 * waits for the end, since its document carries the exit status ahead of the boxes. The station
 * differs: both forms print a line per finished box, and JSON adds a closing summary. A served box
 * has the same JSON members in a command's document and in a station line, because one helper
 * writes them. The reporters keep no results of their own, only a reference to the stream, which
 * must outlive them.
 */
#include "cli/reporter.h"

#include <algorithm>
#include <cstdio>

#include "cli/box_service.h"
#include "cli/escaping_stream.h"
#include "cli/json_output.h"

namespace torvik::cli {

namespace {

using device::Fate;
using device::Verdict;

// The word follows the job's verdict alone; box.status is reported beside it as a number. The
// views point at string literals, so they stay valid after the return.
std::string_view status_word(const station::ServedBox& box)
{
    // There is no default case, so a compiler that checks switches over enums can point out a
    // verdict added without a word here. Scripts read these words: a changed one breaks them and
    // the schema.
    switch (box.job.verdict()) {
    case Verdict::Read:
        return "read";
    case Verdict::Verified:
        return "verified";
    case Verdict::Written:
        return "written";
    case Verdict::Identical:
        return "identical";
    case Verdict::Differs:
        return "differs";
    case Verdict::Reset:
        return "reset";
    case Verdict::Refused:
        return "refused";
    case Verdict::Partial:
        return "partial";
    case Verdict::Interrupted:
        return "interrupted";
    case Verdict::Skipped:
        return "skipped";
    // Two verdicts share one word, so a script cannot tell them apart by status.
    case Verdict::NotFound:
    case Verdict::NotASerialPort:
        return "not-found";
    case Verdict::WrongPort:
        return "wrong-port";
    case Verdict::Busy:
        return "busy";
    case Verdict::PermissionDenied:
        return "permission-denied";
    case Verdict::Failed:
        break;
    }
    return "failed";
}

std::string_view fate_word(Fate fate)
{
    switch (fate) {
    case Fate::NotSent:
        return "not-sent";
    case Fate::Stored:
        return "stored";
    case Fate::Refused:
        return "refused";
    case Fate::Unconfirmed:
        return "unconfirmed";
    // Leaves the switch for the return below, which also serves a value outside the enumerators:
    // the function returns a word on every path.
    case Fate::Unanswered:
        break;
    }
    return "unanswered";
}

// The caller names the two sides: "box" and "file" for a write or verify, "first" and "second" for
// diff. The keys must match the order in which the differences were computed, in_a under a_key and
// in_b under b_key.
std::string differences_array(const std::vector<settings::Difference>& differences,
                              std::string_view a_key, std::string_view b_key)
{
    std::string array = "[";
    for (const settings::Difference& difference : differences) {
        // The opening bracket alone has size 1, so a larger size means that an object is already
        // in and a comma is due. With no differences the result is "[]".
        if (array.size() > 1)
            array += ", ";
        array += JsonObject()
                     .add("part", difference.part)
                     .add(a_key, difference.in_a)
                     .add(b_key, difference.in_b)
                     .text();
    }
    return array + "]";
}

std::string parts_array(const device::Fates& fates)
{
    std::string array = "[";
    // Names and fates are matched by index alone, so write_part_names() must follow the order of
    // the fates and have a name for each of them.
    for (std::size_t part = 0; part < fates.size(); ++part) {
        if (array.size() > 1)
            array += ", ";
        array += JsonObject()
                     .add("part", device::write_part_names()[part])
                     .add("fate", fate_word(fates[part]))
                     .text();
    }
    return array + "]";
}

// A box's members, in order: port, serial_number, status, exit_status, message; for write and
// verify the differences (box/file), for a write each part's fate; settings and saved_as of a
// read.
void add_box_members(JsonObject& object, const station::ServedBox& box)
{
    // Adds to an object the caller may have begun: a station line already holds command, time and
    // file by now, a command's box object is still empty.
    const station::BoxJob& job = box.job;
    const device::JobRecord& record = job.record;
    object.add("port", job.port)
        .add_or_null("serial_number", job.serial_number)
        .add("status", status_word(box))
        .add("exit_status", station::exit_code(box.status))
        .add("message", message_text(lines_as_shown(station::message_of(box.words))));
    // A write or verify always gets the member, as "[]" when there was nothing to compare: no
    // settings read back, none wanted, or the companion declined. An empty array is therefore no
    // proof of a match; the status tells that.
    if (record.job == device::JobKind::Write || record.job == device::JobKind::Verify) {
        const std::vector<settings::Difference> differences =
            record.read_back && record.wanted && !record.companion_declined
                ? settings::difference_list(*record.read_back, *record.wanted)
                : std::vector<settings::Difference>{};
        object.add_json("differences", differences_array(differences, "box", "file"));
    }
    if (record.job == device::JobKind::Write)
        object.add_json("parts", parts_array(record.fates));
    // The settings go in as they are, unquoted, so settings_text must itself be a JSON value; as a
    // plain string member it would reach scripts as escaped text.
    if (!job.settings_text.empty())
        object.add_json("settings", job.settings_text);
    if (!job.saved_as.empty())
        object.add("saved_as", job.saved_as);
}

constexpr const char* NOT_WRITTEN_AT_THE_END = "not written: the station ended";

std::string usb_id_text(std::uint16_t id)
{
    // Sixteen bits give at most four hex digits, so with the closing null five of the eight bytes
    // are used. Small ids are padded: 10 becomes "000a".
    char text[8];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

std::string json_usb_id(std::uint16_t id)
{
    // Zero stands for an id that is not known. Others become strings, since JSON has no hex
    // numbers; the digits need no escaping, so plain quotes are enough.
    return id == 0 ? "null" : "\"" + usb_id_text(id) + "\"";
}

// "S/N 5E1A2B, USB 2e8a:000a" for what the system knows of the port's USB device.
std::string usb_text(const device::UsbIdentity& usb)
{
    std::string text;
    if (!usb.serial_number.empty())
        text = "S/N " + usb.serial_number;
    // One known id is enough to show the pair: vendor 0x2e8a with product 0 gives "USB 2e8a:0000",
    // whereas the JSON form judges each id by itself and gives null for the product. The comma
    // appears only after a serial number.
    if (usb.vendor_id != 0 || usb.product_id != 0)
        text += (text.empty() ? "USB " : ", USB ") + usb_id_text(usb.vendor_id) + ":"
                + usb_id_text(usb.product_id);
    return text;
}

class TextReporter final : public Reporter {
public:
    explicit TextReporter(std::ostream& out) : out_(out) {}

    bool names_every_box() const override { return false; }

    void box_done(const station::ServedBox& box, const std::optional<std::string>& label) override
    {
        // A job's settings text follows its other data, and the label is then put in front of the
        // lines of both. Without a label the data goes out unchanged, so a single box's output can
        // be used as it is.
        const std::string data = box.words.data + box.job.settings_text;
        // Flushed for each box: a second stop signal ends the process with _Exit, which would drop
        // what is still buffered.
        out_ << (label ? prefix_lines(data, *label) : data) << std::flush;
    }

    void boxes_ended(std::string_view /*command*/, const std::optional<std::string>& /*file*/,
                     int /*exit_status*/, std::string_view /*said*/,
                     const std::vector<station::ServedBox>& /*boxes*/) override
    {}

    void diff(const DiffResult& result, std::string_view /*said*/) override
    {
        for (const std::string& line : result.lines)
            out_ << line << "\n";
        out_ << std::flush;
    }

    void ports(const std::vector<device::PortInfo>& ports) override
    {
        // The first pass finds the longest device name, the second pads to it plus two spaces.
        // With "/dev/ttyS0" (10) and "/dev/ttyACM0" (12), both descriptions start after 14
        // characters. As no name exceeds the width, resize only ever lengthens.
        std::size_t width = 0;
        for (const device::PortInfo& port : ports)
            width = std::max(width, port.device.size());
        for (const device::PortInfo& port : ports) {
            std::string line = port.device;
            line.resize(width + 2, ' ');
            line += port.description.empty() ? "(no description)" : port.description;
            if (device::names_torvik(port.description))
                line += "  [TORVIK 2]";
            if (const std::string usb = usb_text(port.usb); !usb.empty())
                line += "  " + usb;
            out_ << line << "\n";
        }
        out_ << std::flush;
    }

    void station_box(std::string_view /*time*/, std::string_view clock, std::string_view /*file*/,
                     const station::ServedBox& box) override
    {
        out_ << clock << "  " << name_in_message(box.job.label) << "  "
             << station::station_words(box.job) << "\n"
             << std::flush;
    }

    void station_not_written(std::string_view /*time*/, std::string_view clock,
                             std::string_view /*file*/, std::string_view /*port*/,
                             std::string_view /*serial_number*/, std::string_view label) override
    {
        out_ << clock << "  " << label << "  " << NOT_WRITTEN_AT_THE_END << "\n" << std::flush;
    }

    void station_ended(std::string_view /*file*/, int /*exit_status*/, std::string_view /*said*/,
                       const std::vector<station::StationBox>& /*boxes*/) override
    {
        // The summary is a message, on standard error.
    }

private:
    std::ostream& out_;
};

class JsonReporter final : public Reporter {
public:
    explicit JsonReporter(std::ostream& out) : out_(out) {}

    // Every box object has a serial_number member, even when a command serves a single box.
    bool names_every_box() const override { return true; }

    void box_done(const station::ServedBox& /*box*/,
                  const std::optional<std::string>& /*label*/) override
    {
        // The document holds it, once the status is known.
    }

    void boxes_ended(std::string_view command, const std::optional<std::string>& file,
                     int exit_status, std::string_view said,
                     const std::vector<station::ServedBox>& boxes) override
    {
        JsonObject document;
        document.add("command", command);
        if (file)
            document.add("file", *file);
        document.add("exit_status", exit_status).add("message", message_text(lines_as_shown(said)));
        std::string array = "[";
        for (const station::ServedBox& box : boxes) {
            JsonObject object;
            add_box_members(object, box);
            // Each box starts on a line of its own, indented by two spaces; the closing bracket
            // gets its own line only when there are boxes, so none gives "[]".
            array += (array.size() > 1 ? ",\n  " : "\n  ") + object.text();
        }
        array += boxes.empty() ? "]" : "\n]";
        out_ << document.add_json("boxes", array).text() << "\n" << std::flush;
    }

    void diff(const DiffResult& result, std::string_view said) override
    {
        out_ << JsonObject()
                    .add("command", "diff")
                    .add_json("files", "[" + json_string(result.first) + ", "
                                           + json_string(result.second) + "]")
                    .add("status", result.status)
                    .add("exit_status", station::exit_code(result.exit_status))
                    .add("message", message_text(lines_as_shown(said)))
                    .add_json("differences",
                              differences_array(result.differences, "first", "second"))
                    .text()
             << "\n"
             << std::flush;
    }

    void ports(const std::vector<device::PortInfo>& ports) override
    {
        out_ << "[";
        // Holds what goes before the next port: a line break for the first, a comma and a line
        // break for the others. An empty list prints "[]".
        const char* separator = "\n";
        for (const device::PortInfo& port : ports) {
            out_ << separator << "  "
                 << JsonObject()
                        .add("device", port.device)
                        .add("description", port.description)
                        .add_or_null("serial_number", port.usb.serial_number)
                        .add_json("vendor_id", json_usb_id(port.usb.vendor_id))
                        .add_json("product_id", json_usb_id(port.usb.product_id))
                        .add_json("torvik",
                                  device::names_torvik(port.description) ? "true" : "false")
                        .text();
            separator = ",\n";
        }
        out_ << (ports.empty() ? "]\n" : "\n]\n") << std::flush;
    }

    void station_box(std::string_view time, std::string_view /*clock*/, std::string_view file,
                     const station::ServedBox& box) override
    {
        JsonObject line;
        line.add("command", "station").add("time", time).add("file", file);
        add_box_members(line, box);
        // One object on one line, flushed at once, so that a script can follow the station while
        // it runs.
        out_ << line.text() << "\n" << std::flush;
    }

    void station_not_written(std::string_view /*time*/, std::string_view /*clock*/,
                             std::string_view /*file*/, std::string_view /*port*/,
                             std::string_view /*serial_number*/,
                             std::string_view /*label*/) override
    {
        // The summary names it: a line is for a box that was done.
    }

    void station_ended(std::string_view file, int exit_status, std::string_view said,
                       const std::vector<station::StationBox>& boxes) override
    {
        const station::StationTotals totals = station::totals_of(boxes);
        std::string array = "[";
        for (const station::StationBox& box : boxes) {
            JsonObject object;
            object.add("port", box.port).add_or_null("serial_number", box.serial_number);
            // A box without a last result was never finished. It gets a status word that
            // status_word never returns, and the exit status of a failure.
            if (box.last)
                object.add("status", status_word(*box.last))
                    .add("exit_status", station::exit_code(box.last->status));
            else
                object.add("status", "not-written")
                    .add("exit_status", station::exit_code(station::ExitStatus::Failed));
            // Joined without line breaks, unlike the boxes of a command's document, so that the
            // summary stays one line like those before it.
            array += (array.size() > 1 ? ", " : "") + object.text();
        }
        const std::string summary = JsonObject()
                                        .add("verified", totals.ready)
                                        .add("failed", totals.failed)
                                        .add("not_written", totals.not_written + totals.waiting)
                                        .add_json("boxes", array + "]")
                                        .text();
        out_ << JsonObject()
                    .add("command", "station")
                    .add("file", file)
                    .add("exit_status", exit_status)
                    .add("message", message_text(said))
                    .add_json("summary", summary)
                    .text()
             << "\n"
             << std::flush;
    }

private:
    std::ostream& out_;
};

} // namespace

std::unique_ptr<Reporter> text_reporter(std::ostream& out)
{
    return std::make_unique<TextReporter>(out);
}

std::unique_ptr<Reporter> json_reporter(std::ostream& out)
{
    return std::make_unique<JsonReporter>(out);
}

} // namespace torvik::cli
