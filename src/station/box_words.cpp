/*
 * Turns the record of a finished box job into text and sends nothing to a box itself. box_words
 * first settles the outcomes that do not depend on the kind of job (a port that did not open, a
 * skipped or wrong port, a failed handshake), then goes by kind to the words for a read, verify,
 * write or reset. Each path fills a BoxWords, which message_of lays out as lines and station_words
 * folds into one line. The texts for a stop at once are built from the fates alone. No state is
 * kept between calls, but several branches dereference the record's failure, read_back or wanted
 * without a test, so the order of the checks before them matters.
 */
#include "station/box_words.h"

#include <algorithm>
#include <utility>

#include "settings/settings_file.h"
#include "station/message_names.h"

namespace torvik::station {

namespace {

using device::Failure;
using device::Fate;
using device::Verdict;
using protocol::PortErrorKind;

// The separator goes in front of an item once `text` holds something, so {"GO", "Debounce"} gives
// "GO, Debounce", one item stands alone and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const std::string& separator = ", ")
{
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : separator) + item;
    return text;
}

// A fate's index is also the index of its part's name, so the two arrays must keep the same order
// and the names must be at least as many as the fates. The result follows the order of the parts,
// not that of `wanted`.
std::vector<std::string> parts_with(const device::Fates& fates, std::initializer_list<Fate> wanted)
{
    std::vector<std::string> parts;
    for (std::size_t part = 0; part < fates.size(); ++part)
        if (std::find(wanted.begin(), wanted.end(), fates[part]) != wanted.end())
            parts.emplace_back(device::write_part_names()[part]);
    return parts;
}

// What went wrong in an exchange with the box, in one line: the system's description may
// name the port.
std::string failure_line(const Failure& failure)
{
    // Escaped once here, so callers can put the returned line into a message as it is.
    std::string text = name_in_message(failure.text);
    // The first two kinds get a sentence about the box with the description in brackets. For the
    // others the description is the whole line, as it is for a kind added later without a case
    // here.
    switch (failure.kind) {
    case Failure::Kind::DamagedReply:
        return "The TORVIK 2 answered with a damaged reply (" + text + ").";
    case Failure::Kind::NoReply:
        return "The TORVIK 2 did not answer (" + text + ").";
    case Failure::Kind::Port:
    case Failure::Kind::Refused:
    case Failure::Kind::Other:
        break;
    }
    return text;
}

// What to do after a failed exchange: check the cable, or plug the box back in, then try again.
std::string exchange_advice(const Failure& failure, Audience audience)
{
    // True for Window as well as Station: neither reader has a command to run again, so both are
    // told what to do with the box.
    const bool station = audience != Audience::Command;
    if (failure.port_is(PortErrorKind::Gone))
        return station ? "Plug the TORVIK 2 back in to write it again."
                       : "Plug the TORVIK 2 back in and run the command again.";
    return station ? "Check the USB cable and its plugs, then unplug the box and plug it in again."
                   : "Check the USB cable and its plugs, then run the command again.";
}

// The braces fill BoxWords by position: the empty pair is `data`, which sits between advice and
// outcome. Reordering the struct's fields would put texts in the wrong place without a compile
// error, as all but the first are strings.
BoxWords words(std::vector<std::string> lines, std::string advice, std::string outcome)
{
    return {std::move(lines), std::move(advice), {}, std::move(outcome)};
}

// Needs a recorded failure, which is dereferenced below without a test; box_words calls it after
// checking for one at the Open stage.
BoxWords open_words(const BoxJob& job, Audience audience)
{
    const bool station = audience != Audience::Command;
    const bool window = audience == Audience::Window;
    const Failure& failure = *job.record.failure;
    const std::string port = name_in_message(job.port);
    const std::string name_the_port =
        "Name the TORVIK 2's port with --port; 'torvikctl ports' lists the serial ports.";
    // Each case returns. A verdict without its own case goes on to the last return, which gives
    // the failure's own description and general advice.
    switch (job.verdict()) {
    case Verdict::Busy:
        // The window's text leaves out fuser and the terminal programs, since its reader is never
        // given a command.
        if (window)
            return words({port + " is busy: another program has it open, Companion for example."},
                         "Close that program, then unplug the box and plug it in again.", "busy");
        return words({port
                      + " is busy: another program has it open (Companion, a terminal, "
                        "another torvikctl)."},
                     (station ? "Close that program, then unplug the box and plug it in again; "
                                "'fuser -v "
                              : "Close that program and run the command again; 'fuser -v ")
                         + port + "' names it.",
                     "busy");
    // The station's ports are the ones it was told of: one that is gone was unplugged.
    case Verdict::NotFound:
        return words({"No such port: " + port},
                     station ? "Plug the TORVIK 2 back in to write it again." : name_the_port,
                     "no such port");
    case Verdict::NotASerialPort:
        return words({port + " is not a serial port"
                      + (job.found_instead.empty() ? "" : " (" + job.found_instead + ")") + "."},
                     station ? "Unplug the box and plug it in again to write it again."
                             : name_the_port,
                     "not a serial port");
    case Verdict::PermissionDenied:
        return words({failure_line(failure)},
                     window ? "Ask whoever looks after this computer to let it use the TORVIK 2's "
                              "port: the package's udev rule 70-torvik-config.rules does that."
                            : "Install the udev rule 70-torvik-config.rules (the package does), "
                              "or add yourself to the dialout group and log in again.",
                     "permission denied");
    default:
        break;
    }
    return words({failure_line(failure)},
                 station ? "Unplug the box and plug it in again to write it again."
                         : "Check the port's name with 'torvikctl ports', then run the command "
                           "again.",
                 "failed");
}

// Each part in which the box differs from the file, as "GO (box sends ...; file says ...)".
std::vector<std::string> bracketed_differences(const BoxJob& job)
{
    // Both read_back and wanted must be set. write_words calls this for Differs, and for Refused
    // when no failure is recorded; after a failed read-back there would be nothing to compare.
    std::vector<std::string> parts;
    for (const settings::Difference& difference :
         settings::difference_list(*job.record.read_back, *job.record.wanted))
        parts.push_back(difference.part + " ("
                        + settings::compared(difference, {"box", true}, {"file", false}) + ")");
    return parts;
}

// The columns `text` takes on a terminal, one per character.
std::size_t columns(const std::string& text)
{
    // In UTF-8 every byte of a character after its first has the form 10xxxxxx, so counting the
    // other bytes counts characters. For "é", bytes C3 A9, C3 & C0 is C0 and counts, while A9 & C0
    // is 80 and does not: one column.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// `head`, the differences, a full stop and `tail` on one line. Where it would be wider than
// `width` (0: no limit), only the first differences that fit are named, at least one, then
// "... and N more": a line wider than the terminal wraps into a block nobody reads.
std::string differences_line(const std::string& head, const std::vector<std::string>& parts,
                             const std::string& tail, std::size_t width)
{
    // The full line is built first and stays as it is when it fits, when there is no limit, or
    // when it names fewer than two parts.
    std::string line = head + joined(parts) + "." + tail;
    // Each turn names one part fewer and measures the whole line again, tail included. With five
    // parts, a first line too wide becomes four parts and "... and 1 more.", then three and "...
    // and 2 more.". It stops at one named part even if that is still too wide; a line of exactly
    // `width` columns fits.
    for (std::size_t named = parts.size(); width > 0 && named > 1 && columns(line) > width;) {
        --named;
        const std::vector<std::string> first(parts.begin(),
                                             parts.begin() + static_cast<std::ptrdiff_t>(named));
        // Started again from `head`, since the line of the turn before already has its longer
        // list, count and tail.
        line = head;
        line.append(joined(first))
            .append(", ... and ")
            .append(std::to_string(parts.size() - named));
        line.append(" more.").append(tail);
    }
    return line;
}

// What the box refused and did not confirm, as sentences after a verdict.
std::string refusals_after(const device::Fates& fates)
{
    // Each sentence begins with a space because it follows a full stop, so the result can be
    // appended directly. With nothing refused or unconfirmed it is empty and leaves no stray
    // space.
    std::string text;
    if (const auto refused = parts_with(fates, {Fate::Refused}); !refused.empty())
        text += " It refused " + joined(refused) + ".";
    if (const auto unconfirmed = parts_with(fates, {Fate::Unconfirmed}); !unconfirmed.empty())
        text += " It did not confirm the message of " + joined(unconfirmed) + ".";
    return text;
}

// After a write that was not read back: where the box is gone, plug it in again; else see
// what it holds.
std::string advice_without_read_back(const BoxJob& job, Audience audience,
                                     const std::string& verify_hint)
{
    // The callers are the Partial and Written cases of write_words, both of which have a failure
    // recorded: the one that ended the read-back.
    const Failure& failure = *job.record.failure;
    if (failure.port_is(PortErrorKind::Gone))
        return exchange_advice(failure, audience);
    // Window leaves the switch for the plain advice below and never sees `verify_hint`, which is a
    // command.
    switch (audience) {
    case Audience::Command:
        return "Run " + verify_hint + " to see what the TORVIK 2 holds.";
    case Audience::Station:
        return "Unplug the box and plug it in again to write it again, or run " + verify_hint
               + " to see what it holds.";
    case Audience::Window:
        break;
    }
    // Written again, it is read back again.
    return "Unplug the box and plug it in again to write it again.";
}

// Covers write jobs that got past opening and handshake. Each case sets the whole result, so that
// the note on an interruption can be added to any of them at the end.
BoxWords write_words(const BoxJob& job, Audience audience, std::size_t width)
{
    const bool station = audience != Audience::Command;
    const device::JobRecord& record = job.record;
    const std::string file = name_in_message(job.file);
    const std::string port = name_in_message(job.port);
    const std::string verify_hint = "'torvikctl verify " + file + " --port " + port + "'";
    BoxWords result;
    switch (job.verdict()) {
    // Verified rests on the read-back, not on the box's answers, so a part can be refused or
    // unconfirmed here and the box still hold the file. Those parts are named, but the outcome
    // stays "written", which is how a summary counts it.
    case Verdict::Verified: {
        result.outcome = "written";
        const auto refused = parts_with(record.fates, {Fate::Refused});
        const auto unconfirmed = parts_with(record.fates, {Fate::Unconfirmed});
        if (!refused.empty()) {
            result.lines.push_back("Settings applied, but the TORVIK 2 refused: " + joined(refused)
                                   + ".");
            if (!unconfirmed.empty())
                result.lines.push_back("It did not confirm the message of: " + joined(unconfirmed)
                                       + ".");
        } else if (!unconfirmed.empty()) {
            result.lines.push_back("Settings applied, but the TORVIK 2 did not confirm the "
                                   "message of: "
                                   + joined(unconfirmed) + ".");
        } else {
            result.lines.emplace_back("Settings applied.");
        }
        break;
    }
    case Verdict::Differs:
        // The refusals are passed as the tail rather than added afterwards, so they count towards
        // `width` and the list of differences is shortened to make room for them.
        result = words(
            {differences_line("Written, but the TORVIK 2 does not hold what " + file + " says: ",
                              bracketed_differences(job), refusals_after(record.fates), width)},
            station ? "Unplug the box and plug it in again to write it again; if it "
                      "still differs, it cannot store these settings."
                    : "Run the write again; if the TORVIK 2 still differs, it cannot "
                      "store these settings.",
            "different after writing");
        break;
    case Verdict::Refused:
        // Must be tested before the text below: the verdict is the same Refused, but here the
        // switch to Companion Mode was not allowed and nothing was written. Without this branch
        // the message would blame the box for refusing every setting.
        if (record.companion_declined) {
            result = words({file
                            + " switches the TORVIK 2 into Companion Mode, which turns its "
                              "MIDI output off until it is switched back to a MIDI mode."},
                           audience == Audience::Window
                               ? "Nothing was written; tick the Companion Mode box to allow it."
                               : "Nothing was written; add --allow-companion to do it.",
                           "not written (Companion Mode)");
            break;
        }
        // A failure here means the read-back failed, so its description takes the place of the
        // differences. Testing it first also keeps bracketed_differences from dereferencing a
        // read_back that is not there.
        result = words(
            {record.failure
                 ? "Nothing changed: the TORVIK 2 refused every setting of " + file
                       + ", and reading it back failed: " + failure_line(*record.failure)
                 : differences_line("Nothing changed: the TORVIK 2 refused every "
                                    "setting of "
                                        + file + ", and it does not hold what the file says: ",
                                    bracketed_differences(job), {}, width)},
            station ? "Unplug the box and plug it in again to write it again."
                    : "Unplug the TORVIK 2, plug it back in and run the write again.",
            "refused");
        break;
    case Verdict::Interrupted:
        result = words({"Interrupted: nothing was written."}, {}, "not written (interrupted)");
        break;
    case Verdict::Partial:
        // A failure at the Write stage cut the sending short. The advice then goes into the
        // sentence about the parts and the advice field stays empty, or message_of would print it
        // twice.
        if (record.stage == device::Stage::Write) {
            result = words({failure_line(*record.failure),
                            partial_write_text(file, record.fates,
                                               station ? exchange_advice(*record.failure, audience)
                                                       : "Run the write again.")},
                           {}, "failed");
            break;
        }
        // The sending ended and the read-back failed. Here partial_write_text gets no advice,
        // because what to do depends on whether the port is gone and goes into the advice field.
        result =
            words({"Written in part, but reading it back failed: " + failure_line(*record.failure),
                   partial_write_text(file, record.fates, {})},
                  advice_without_read_back(job, audience, verify_hint), "failed");
        break;
    case Verdict::Written:
        result = words({"Written, but reading it back failed: " + failure_line(*record.failure)},
                       advice_without_read_back(job, audience, verify_hint), "failed");
        break;
    default:
        // Dereferences the failure without a test, so a verdict that can come without one needs
        // its own case above.
        result = words({failure_line(*record.failure)}, exchange_advice(*record.failure, audience),
                       "failed");
        break;
    }
    // After every verdict, which says what the box holds.
    if (record.interrupted)
        result.lines.push_back("Interrupted: the write to " + port
                               + (record.failure && record.stage == device::Stage::Write
                                      ? " went on until it failed."
                                      : " was completed first."));
    // An interruption line was added to `lines`, so it is shown after the verdict's own lines but
    // before the advice.
    return result;
}

// What the box answered to the reset; the failures are reset_failure_words'.
BoxWords reset_answer_words(const BoxJob& job)
{
    // Reached when no failure is recorded or the box refused. Every verdict but Reset and Refused
    // falls through to "not confirmed".
    switch (job.verdict()) {
    case Verdict::Reset:
        return words({"Factory settings restored on " + name_in_message(job.port) + "."}, {},
                     "reset");
    case Verdict::Refused:
        return words({"Reset failed: the TORVIK 2 refused the factory reset; its settings are as "
                      "they were."},
                     "Run the reset again.", "refused");
    default:
        break;
    }
    return words({"Reset not confirmed:",
                  "The TORVIK 2 did not answer the factory reset, and it still holds the "
                  "settings it held before."},
                 "Run the reset again; if it is not confirmed again, unplug the TORVIK 2, "
                 "plug it back in and try once more.",
                 "not confirmed");
}

BoxWords reset_words(const BoxJob& job)
{
    const device::JobRecord& record = job.record;
    // Tested first: the reset was never begun, so neither the box's answer nor a failure has
    // anything to say about it.
    if (job.verdict() == Verdict::Interrupted)
        return words({"Interrupted: the TORVIK 2 was not reset."}, {}, "not reset (interrupted)");
    // A refusal is an answer from the box, so it is worded as one even when a failure is recorded
    // too. Past this block a failure is certain, and the code below dereferences it.
    if (!record.failure || job.verdict() == Verdict::Refused) {
        BoxWords result = reset_answer_words(job);
        if (record.interrupted)
            result.lines.push_back("Interrupted: the reset of " + name_in_message(job.port)
                                   + " was completed first.");
        return result;
    }
    // A time-out comes only after the reset request went out and no poll was answered.
    if (record.failure->kind == Failure::Kind::NoReply)
        return words({"Reset failed: the reset was sent, but the TORVIK 2 did not come back ("
                      + name_in_message(record.failure->text) + ")."},
                     "Unplug the TORVIK 2, plug it back in, and run 'torvikctl read' to see what "
                     "it holds.",
                     "failed");
    return words({"Reset failed: " + failure_line(*record.failure)},
                 exchange_advice(*record.failure, Audience::Command), "failed");
}

// station_words runs the sentences together on one line, so each needs an end: "No such port:
// COM7" becomes "No such port: COM7.". Text that ends in a full stop or a closing bracket is left
// alone, and empty text stays empty.
std::string with_full_stop(std::string sentence)
{
    if (!sentence.empty() && sentence.back() != '.' && sentence.back() != ')')
        sentence += '.';
    return sentence;
}

} // namespace

// The checks run in the order of the job's stages, and each return lets the later code assume that
// its stage went well. `width` matters to writes alone, as they are the ones that list differences
// within a line.
BoxWords box_words(const BoxJob& job, Audience audience, std::size_t width)
{
    const device::JobRecord& record = job.record;
    const Verdict verdict = job.verdict();
    // Comes before the switch because verdicts such as Busy or NotFound have their words in
    // open_words and nowhere else.
    if (record.failure && record.stage == device::Stage::Open)
        return open_words(job, audience);
    switch (verdict) {
    case Verdict::Skipped:
        return words({"Skipped: no answer on this port (a TORVIK 2's other USB port)."}, {},
                     "skipped (no answer)");
    case Verdict::WrongPort:
        // Both texts are for a port that is not the right one: Silent means nothing came back, any
        // other result that something else answered.
        return words({record.handshake == device::HandshakeResult::Silent
                          ? "No answer: this USB port cannot reach the configuration processor."
                          : "Another reply code than the configuration processor's, twice: this "
                            "is not the CONFIG USB port."},
                     "Use the CONFIG USB port on the rear.", "wrong USB port");
    default:
        break;
    }
    // Has to come before the split by job. reset_words takes a time-out to mean that the reset was
    // already sent, so a handshake that timed out would be reported there as a reset the box did
    // not come back from.
    if (record.failure && record.stage == device::Stage::Handshake)
        return words({failure_line(*record.failure)}, exchange_advice(*record.failure, audience),
                     "failed");
    const bool read_job =
        record.job == device::JobKind::Read || record.job == device::JobKind::Verify;
    // A read or verify stopped early may have no read_back, which the verify branch dereferences.
    // Write and reset jobs report the same stop through Verdict::Interrupted instead.
    if (read_job && record.stopped_before_write)
        return words({"Interrupted: the TORVIK 2 was not read."}, {}, "not read (interrupted)");
    switch (record.job) {
    case device::JobKind::Read:
        // The box was read and saving the file failed, so the description stands alone: advice
        // about cables would mislead.
        if (record.failure && record.stage == device::Stage::SaveFile)
            return words({name_in_message(record.failure->text)}, {}, "failed");
        if (record.failure)
            return words({failure_line(*record.failure)},
                         exchange_advice(*record.failure, audience), "failed");
        // Without tell_saved there are no lines at all and message_of returns an empty string, but
        // the outcome "read" still counts in a summary.
        if (job.tell_saved)
            return words({"Saved as " + name_in_message(job.saved_as) + "."}, {}, "saved");
        return words({}, {}, "read");
    case device::JobKind::Verify: {
        if (record.failure)
            return words({failure_line(*record.failure)},
                         exchange_advice(*record.failure, audience), "failed");
        const std::string file = name_in_message(job.file);
        // The box is the first side and the file the second, the same order as in
        // bracketed_differences. Both values must be set, which is why failures and early stops
        // return before this.
        const std::vector<std::string> differences =
            settings::differences(*record.read_back, {"box", true}, *record.wanted, {file, false});
        if (differences.empty())
            return words({"The TORVIK 2 holds what " + file + " says."}, {}, "identical");
        // The lines carry just the count, such as "1 difference from show.json." or "3 differences
        // from show.json."; the differences themselves go into `data`.
        BoxWords result = words(
            {std::to_string(differences.size())
             + (differences.size() == 1 ? " difference from " : " differences from ") + file + "."},
            {}, "different");
        // Every difference ends with a line break, the last one too. station_words relies on that
        // when it cuts off the final character.
        for (const std::string& line : differences)
            result.data += line + "\n";
        return result;
    }
    case device::JobKind::Write:
        return write_words(job, audience, width);
    case device::JobKind::Reset:
        return reset_words(job);
    }
    return words({"Failed."}, {}, "failed");
}

// Leaves out `data`, so a caller that wants verify's differences has to print them separately.
std::string message_of(const BoxWords& words)
{
    std::string message;
    for (const std::string& line : words.lines)
        message += line + "\n";
    if (!words.advice.empty())
        message += words.advice + "\n";
    return message;
}

// Written does not count: its requests went out, but no read-back showed what the box kept.
bool holds_the_file(const BoxJob& job)
{
    return job.verdict() == Verdict::Verified;
}

namespace {

// The outcome of a write that failed, or was not begun, says so itself ("failed", "not written
// (interrupted)"); the station's line puts any other (busy, different after writing, ...)
// after "failed".
bool outcome_says_it_failed(const BoxJob& job)
{
    // Failed, Partial and Written all have the outcome "failed", and bracketing it would give
    // "failed (failed)". This list has to be kept in step with the outcome texts set above.
    switch (job.verdict()) {
    case Verdict::Failed:
    case Verdict::Partial:
    case Verdict::Written:
    case Verdict::Interrupted:
        return true;
    // A declined Companion Mode has the outcome "not written (Companion Mode)", which stands by
    // itself. A refusal by the box has "refused" and becomes "failed (refused)".
    case Verdict::Refused:
        return job.record.companion_declined;
    default:
        return false;
    }
}

} // namespace

// A box that holds the file gets its own short text. Any other result is taken from box_words and
// flattened, so its wording is changed there and not here.
std::string station_words(const BoxJob& job, Audience audience)
{
    if (holds_the_file(job)) {
        // Refused or unconfirmed parts that the read-back found right all the same.
        std::string note;
        if (const auto refused = parts_with(job.record.fates, {Fate::Refused}); !refused.empty())
            note = "the TORVIK 2 refused " + joined(refused);
        // The second clause depends on the first: with GO refused and Debounce unconfirmed the
        // note reads "the TORVIK 2 refused GO; it did not confirm the message of Debounce", and
        // without a refusal it names the box itself.
        if (const auto unconfirmed = parts_with(job.record.fates, {Fate::Unconfirmed});
            !unconfirmed.empty())
            note += (note.empty() ? "the TORVIK 2" : "; it")
                    + std::string(" did not confirm the message of ") + joined(unconfirmed);
        return note.empty() ? "written and verified" : "written and verified (" + note + ")";
    }
    // No width is passed, so the station's line names every difference however long it gets.
    const BoxWords said = box_words(job, audience);
    // A busy port has the outcome "busy" and starts the line with "failed (busy)"; an interrupted
    // write starts with its own "not written (interrupted)".
    std::string line = outcome_says_it_failed(job) ? said.outcome : "failed (" + said.outcome + ")";
    std::vector<std::string> sentences;
    for (const std::string& sentence : said.lines)
        sentences.push_back(with_full_stop(sentence));
    if (!said.advice.empty())
        sentences.push_back(with_full_stop(said.advice));
    line += ": " + joined(sentences, " ");
    if (!said.data.empty()) {
        // Two lines "a" and "b" arrive as "a\nb\n". Dropping the last break first keeps a
        // semicolon off the end and gives "a;b". The test for empty data above is needed, as
        // pop_back on an empty string is undefined.
        std::string data = said.data;
        data.pop_back();
        std::replace(data.begin(), data.end(), '\n', ';');
        line += " " + data;
    }
    return line;
}

std::string partial_write_text(const std::string& file, const device::Fates& fates,
                               const std::string& advice)
{
    std::vector<std::string> lists;
    if (const auto stored = parts_with(fates, {Fate::Stored}); !stored.empty())
        lists.push_back(joined(stored) + " written");
    if (const auto refused = parts_with(fates, {Fate::Refused}); !refused.empty())
        lists.push_back(joined(refused) + " refused");
    // Unconfirmed and Unanswered share one list because neither tells whether the part was stored.
    // They come out mixed, in the order of the parts.
    if (const auto may = parts_with(fates, {Fate::Unconfirmed, Fate::Unanswered}); !may.empty())
        lists.push_back(joined(may) + " may or may not have been written");
    // Ends in a bare "not" because it leans on the words of the lists before it: not written.
    if (const auto not_sent = parts_with(fates, {Fate::NotSent}); !not_sent.empty())
        lists.push_back(joined(not_sent) + " not");
    // The name may come escaped already (write_words): escaping it again changes nothing.
    return "The TORVIK 2 may now hold part of " + name_in_message(file) + ": " + joined(lists, "; ")
           + "." + (advice.empty() ? "" : " " + advice);
}

std::string stopped_write_text(const std::string& file, const std::string& port,
                               const device::Fates& fates, bool written, Audience audience)
{
    // One part with any other fate makes this false, and the text then lists the parts by fate
    // even when every request was done.
    const bool all_stored =
        std::all_of(fates.begin(), fates.end(), [](Fate fate) { return fate == Fate::Stored; });
    // Every request answered as done is no proof: a box can confirm what it does not keep.
    if (written && all_stored)
        return "The TORVIK 2 confirmed every setting of " + name_in_message(file)
               + ", but it was not read back. Run 'torvikctl verify " + name_in_message(file)
               + " --port " + name_in_message(port) + "' to see what it holds.";
    // The station has ended: the box is written again at the next one.
    const std::string again = audience == Audience::Station
                                  ? "Plug the TORVIK 2 in at the station again to write it again."
                                  : "Run the write again.";
    // After a finished write with a refused part the advice reads "It was not read back. Run the
    // write again."; a write cut short gets the second sentence alone.
    return partial_write_text(file, fates, written ? "It was not read back. " + again : again);
}

std::string stopped_reset_text()
{
    return "The TORVIK 2 may or may not have been reset. Run 'torvikctl read' to see what it "
           "holds.";
}

std::string summary_line(const std::vector<std::string>& outcomes)
{
    // A list of pairs rather than a map, since a map would sort the outcomes and lose their order
    // of first appearance. Outcomes are compared as whole strings, so two spellings would be
    // counted apart.
    std::vector<std::pair<std::string, int>> counts;
    for (const std::string& outcome : outcomes) {
        const auto found = std::find_if(counts.begin(), counts.end(),
                                        [&](const auto& count) { return count.first == outcome; });
        if (found == counts.end())
            counts.emplace_back(outcome, 1);
        else
            ++found->second;
    }
    std::string line = std::to_string(outcomes.size()) + (outcomes.size() == 1 ? " box" : " boxes");
    // The colon goes before the first count and a comma before each later one. With no outcomes
    // the loop does not run and the line is just "0 boxes".
    const char* separator = ": ";
    for (const auto& [outcome, count] : counts) {
        line += separator + std::to_string(count) + " " + outcome;
        separator = ", ";
    }
    return line;
}

} // namespace torvik::station
