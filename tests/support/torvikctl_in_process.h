#pragma once
// torvikctl run in-process on ports of the test's choosing (simulated boxes on pseudo-terminals,
// listed as the system lists a box's ports), with its --json output checked against its schema.
// For a test target that links torvik_cli and defines what output_schema.h needs.

#include <QTest>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/torvikctl.h"
#include "device/listed_ports.h"
#include "device/system_serial.h"
#include "output_schema.h"

namespace torvik::test {

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// `guard` stands for the program's stop signals: a test asks it to stop as the signal thread
// would.
inline Outcome run_torvikctl_on(const std::vector<device::PortInfo>& ports,
                                const std::vector<std::string>& args, station::WriteGuard& guard)
{
    device::ListedPortsFacility facility(ports, std::make_unique<device::SystemSerialFacility>());
    std::ostringstream out;
    std::ostringstream err;
    const int status = cli::run_torvikctl(args, facility, out, err, guard);
    if (const std::string problems = OutputSchema::errors_if_json(args, out.str(), status);
        !problems.empty())
        QTest::qFail(("--json output against its schema: " + problems + "\n" + out.str()).c_str(),
                     __FILE__, __LINE__);
    return {status, out.str(), err.str()};
}

inline Outcome run_torvikctl_on(const std::vector<device::PortInfo>& ports,
                                const std::vector<std::string>& args)
{
    station::WriteGuard guard;
    return run_torvikctl_on(ports, args, guard);
}

} // namespace torvik::test
