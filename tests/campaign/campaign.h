#pragma once
// The fault campaign: the real window's workflows (connect, apply, factory reset, disconnect;
// loading runs inside connect, apply and reset) driven by a seeded PRNG against the simulated
// box with a seeded chaos hook, every message box answered by the harness. After each
// workflow the dialogs it showed are checked against the ones that workflow names, given what
// the campaign follows of the window (whether the last load completed, the mode it takes the
// box to hold, what was edited since) and what the box heard (which writes it refused); the
// window is checked against its connection state, and the box's settings against what Apply
// was to write. Each pairing of simulator and window ends with a hang-up; a fresh pairing
// follows.

#include <QApplication>

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

namespace torvik::campaign {

struct CampaignSettings {
    std::uint64_t seed = 1;
    // Stops after the workflow during which the tool has begun this many exchanges.
    std::uint64_t exchanges = 300;
    // Workflows per pairing before its hang-up, drawn between these.
    int min_workflows_per_pairing = 10;
    int max_workflows_per_pairing = 40;
    // Over the exchange's bound of three read time-outs after the flush (the header phase
    // makes one read, since the read time-out is longer than every header budget; then the
    // payload and the checksum read), for the scheduler of a loaded machine.
    double scheduling_margin_s = 0.2;
    // Each violation as it is found; nowhere when null.
    std::ostream* log = nullptr;
    // Every workflow with its outcome and boxes, to replay a seed; nowhere when null.
    std::ostream* trace = nullptr;
};

struct CampaignResult {
    // "section<TAB>key", where the sections are: outcome (workflow, outcome), dialog
    // (workflow, box), description (failure box, the failure's text), fault (what the chaos
    // hook picked per request, and the injected hang-ups), hang-up (how each pairing ended),
    // late reply (late replies), late-reply run (runs of failed workflows after a late reply,
    // by their length, three digits),
    // observation (states worth knowing of that break no rule).
    std::map<std::string, std::uint64_t> counts;
    std::vector<double> exchange_seconds;
    std::vector<std::string> violations;
    std::uint64_t exchanges = 0;
    std::uint64_t requests_heard = 0; // by the simulated processor, faulted or not
    std::uint64_t workflows = 0;
    std::uint64_t pairings = 0;
    double exchange_bound_s = 0;
    // The most failed workflows (each showed an error box) in a row after a late reply: a
    // delayed reply, or the delayed rest of one, that came after its exchange was over. The
    // run starts with the workflow after the late reply and ends at the first workflow
    // without an error box or at the pairing's hang-up.
    std::uint64_t longest_failed_run_after_late_reply = 0;
};

// Needs a QApplication.
CampaignResult run_campaign(const CampaignSettings& settings);

// "section<TAB>key<TAB>count" lines that add up across processes, and one line per exchange
// duration ("exchange_s<TAB>seconds").
void write_counts(std::ostream& out, const CampaignResult& result);

} // namespace torvik::campaign
