// The bus seen directly, without the wrapper library: the attached endpoints (list) and every
// Pellix message that crosses the bus (monitor), decoded with the broker's own readers of bus
// names and message bodies.
#pragma once

#include <atomic>
#include <string>

namespace pellix::host {

struct MonitorLimits {
    long count = -1;      // stop after so many messages; -1 for no limit
    double timeout = -1;  // stop after so many seconds; -1 for no limit
};

// Outcomes of list and monitor, as exit codes of the tool.
struct BusViewResult {
    enum Code { Done, TimedOut, BusUnreachable, Stopped };
    Code code = Done;
    std::string problem;  // for BusUnreachable
};

// Prints one line per attached endpoint: app id, version, process id and connection.
BusViewResult listEndpoints();
// Prints one line per Pellix message and per endpoint attaching or leaving, until `stop` is
// set, the count is reached or the time is up.
BusViewResult monitorBus(const MonitorLimits& limits, const std::atomic<int>& stop);

}  // namespace pellix::host
