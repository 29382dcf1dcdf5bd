// A short fault campaign: a few hundred exchanges of the real window's workflows against the
// simulated box under the seeded chaos hook, every pairing ending with a hang-up. Every box
// must be one its workflow names, the window consistent after each workflow, and no exchange
// longer than its bound (with a margin generous enough for a loaded machine).

#include <QTest>

#include <iostream>

#include "campaign.h"

using namespace torvik::campaign;

class CampaignTest : public QObject {
    Q_OBJECT

private slots:
    void workflows_under_chaos_show_only_their_own_dialogs();
};

void CampaignTest::workflows_under_chaos_show_only_their_own_dialogs()
{
    CampaignSettings settings;
    settings.seed = 7;
    settings.exchanges = 300;
    settings.min_workflows_per_pairing = 8;
    settings.max_workflows_per_pairing = 20;
    settings.scheduling_margin_s = 0.5;
    settings.log = &std::cerr;
    const CampaignResult result = run_campaign(settings);

    std::string violations;
    for (const std::string& violation : result.violations)
        violations += violation + '\n';
    QVERIFY2(result.violations.empty(), violations.c_str());
    QVERIFY(result.exchanges >= settings.exchanges);
    QVERIFY(!result.exchange_seconds.empty());
    // The campaign really met faults.
    std::uint64_t faults = 0;
    for (const auto& [key, value] : result.counts)
        if (key.starts_with("fault\t") && key != "fault\tnone")
            faults += value;
    QVERIFY(faults > 0);
    // At least one pairing went through its hang-up, showed that the line was lost and
    // disconnected.
    bool line_lost_shown = false;
    for (const auto& [key, value] : result.counts)
        line_lost_shown = line_lost_shown
                          || key.starts_with("outcome\tapply after hang-up\tfailed, line lost")
                          || key.starts_with("outcome\treset after hang-up\tfailed, line lost");
    QVERIFY(line_lost_shown);
}

QTEST_MAIN(CampaignTest)
#include "test_campaign.moc"
