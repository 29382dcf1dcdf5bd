// torvik-campaign: the fault campaign against the simulated TORVIK 2, one seed per process.
//
//   torvik-campaign --seed N [--exchanges N] [--margin SECONDS] [--counts FILE] [--trace on]
//       runs the window's workflows under the chaos hook until the tool has begun N exchanges
//       (10000 unless given), prints the tables and writes the counts to FILE for --report;
//       with --trace on, every workflow and its boxes go to stderr, to replay a seed.
//       Exit code 1 when any violation was found.
//   torvik-campaign --report FILE...
//       adds up the counts of several runs and prints the tables in Markdown; exit code 1
//       when the runs found any violation.
//
// One GUI thread runs one workflow at a time and faults cost real time (read time-outs,
// delayed replies), so several processes with different seeds share a machine well
// (run_campaign.sh).

#include <QApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "campaign.h"
#include "offscreen_log.h"

namespace {

using torvik::campaign::CampaignResult;
using torvik::campaign::CampaignSettings;

struct Totals {
    std::map<std::string, std::map<std::string, std::uint64_t>> sections;
    std::vector<double> exchange_seconds;
};

void add_counts(std::istream& in, Totals& totals)
{
    std::string line;
    while (std::getline(in, line)) {
        const auto first_tab = line.find('\t');
        const auto last_tab = line.rfind('\t');
        if (first_tab == std::string::npos)
            continue;
        const std::string section = line.substr(0, first_tab);
        const std::string value = line.substr(last_tab + 1);
        if (section == "exchange_s")
            totals.exchange_seconds.push_back(std::stod(value));
        else
            totals.sections[section][line.substr(first_tab + 1, last_tab - first_tab - 1)] +=
                std::stoull(value);
    }
}

std::string cell(std::string text)
{
    for (std::size_t at = 0; (at = text.find('|', at)) != std::string::npos; at += 2)
        text.replace(at, 1, "\\|");
    return text;
}

// Two-column keys ("workflow<TAB>outcome") become two table columns.
void print_table(const Totals& totals, const std::string& section, const std::string& heading,
                 const std::string& columns)
{
    const auto found = totals.sections.find(section);
    if (found == totals.sections.end())
        return;
    std::cout << "\n### " << heading << "\n\n| " << columns << " | Count |\n|";
    const auto column_count = std::count(columns.begin(), columns.end(), '|') + 2;
    for (long i = 0; i < column_count; ++i)
        std::cout << "---|";
    std::cout << '\n';
    for (const auto& [key, value] : found->second) {
        std::string row = key;
        for (std::size_t at = 0; (at = row.find('\t', at)) != std::string::npos;)
            row.replace(at, 1, " | ");
        std::cout << "| " << cell(row) << " | " << value << " |\n";
    }
}

double percentile(std::vector<double> sorted, double p)
{
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Prints the tables; returns the number of violations.
std::uint64_t print_report(Totals& totals)
{
    print_table(totals, "total", "Totals", "What");
    print_table(totals, "outcome", "Outcomes per workflow", "Workflow | Outcome");
    print_table(totals, "dialog", "Message boxes per workflow", "Workflow | Box (title / text)");
    print_table(totals, "description", "Failure texts in the boxes", "Box | Failure text");
    print_table(totals, "fault", "Faults picked per request", "Fault");
    print_table(totals, "hang-up", "How each pairing ended", "Hang-up");
    print_table(totals, "observation", "Observations", "What");
    print_table(totals, "late reply", "Late replies", "What");
    // Lengths are keyed with three digits, so that they sort.
    const auto runs = totals.sections.find("late-reply run");
    if (runs != totals.sections.end() && !runs->second.empty()) {
        std::printf("\n### Runs of failed workflows after a late reply\n\n"
                    "| Failed workflows in a row | Runs |\n|---|---|\n");
        for (const auto& [length, value] : runs->second)
            std::printf("| %llu | %llu |\n", std::stoull(length),
                        static_cast<unsigned long long>(value));
        std::printf("\nLongest run of failed workflows after a late reply: %llu\n",
                    std::stoull(runs->second.rbegin()->first));
    }

    std::vector<double>& seconds = totals.exchange_seconds;
    std::sort(seconds.begin(), seconds.end());
    if (!seconds.empty()) {
        std::printf("\n### Exchange durations, flush to the end of the last read\n\n"
                    "| Exchanges timed | median | p99 | p99.9 | max |\n|---|---|---|---|---|\n"
                    "| %zu | %.2f ms | %.1f ms | %.1f ms | %.1f ms |\n",
                    seconds.size(), 1000 * percentile(seconds, 0.5),
                    1000 * percentile(seconds, 0.99), 1000 * percentile(seconds, 0.999),
                    1000 * seconds.back());
    }
    return totals.sections["total"]["violations"];
}

int usage()
{
    std::cerr
        << "Usage: torvik-campaign --seed N [--exchanges N] [--margin SECONDS] [--counts FILE]\n"
           "                       [--trace on]\n"
           "       torvik-campaign --report FILE...\n";
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments.front() == "--report") {
        Totals totals;
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            std::ifstream file(arguments[i]);
            if (!file) {
                std::cerr << "torvik-campaign: cannot read " << arguments[i] << '\n';
                return 2;
            }
            add_counts(file, totals);
        }
        return print_report(totals) == 0 ? 0 : 1;
    }

    CampaignSettings settings;
    settings.exchanges = 10000;
    settings.log = &std::cerr;
    std::string counts_file;
    try {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            const std::string& option = arguments[i];
            if (i + 1 >= arguments.size())
                return usage();
            const std::string& value = arguments[++i];
            if (option == "--seed")
                settings.seed = std::stoull(value);
            else if (option == "--exchanges")
                settings.exchanges = std::stoull(value);
            else if (option == "--margin")
                settings.scheduling_margin_s = std::stod(value);
            else if (option == "--counts")
                counts_file = value;
            else if (option == "--trace" && value == "on")
                settings.trace = &std::cerr;
            else
                return usage();
        }
    } catch (const std::logic_error&) {
        return usage();
    }

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    torvik::test::drop_offscreen_size_hint_notes();
    QApplication app(argc, argv);
    const CampaignResult result = torvik::campaign::run_campaign(settings);

    std::stringstream counts;
    torvik::campaign::write_counts(counts, result);
    if (!counts_file.empty()) {
        std::ofstream file(counts_file);
        file << counts.str();
        if (!file) {
            std::cerr << "torvik-campaign: cannot write " << counts_file << '\n';
            return 2;
        }
    }
    Totals totals;
    add_counts(counts, totals);
    std::cout << "## Seed " << settings.seed << '\n';
    return print_report(totals) == 0 ? 0 : 1;
}
