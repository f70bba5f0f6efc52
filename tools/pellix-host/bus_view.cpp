/*
 * Lists the endpoints attached to the message bus, or follows its messages and the endpoints that
 * come and go. Both ways start from a map of attached endpoints, read from the bus daemon and
 * keyed by unique connection name. The listing adds process ids and prints a table. The monitor
 * keeps the map current from owner changes and looks up each message's sender in it, so signals
 * must be handled in the order they arrive. App ids, versions, payloads and connection names are
 * escaped before they reach the terminal.
 */
#include "bus_view.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "broker_client/broker_text.h"
#include "bus_connection.h"
#include "bus_names.h"
#include "terminal_text.h"
#include "wire_format.h"

namespace pellix::host {

namespace {

using tamsa::pellix::api5::EndPoint;
using tamsa::pellix::api5::SuiteMessage;

// Serves as the daemon's bus name and as its interface name in the calls below.
constexpr const char* kDaemon = "org.freedesktop.DBus";
constexpr const char* kDaemonPath = "/org/freedesktop/DBus";

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;

// Owns what one bus call hands back, so that an early return frees it too. Not to be copied: two
// copies would free the same reply.
struct Call {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    ~Call() {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
    }
};

// A client connection to the bus that the library would use, in monitor mode when asked; its
// handshake done within the tool's bound.
Bus openBus(bool monitor, std::string& problem) {
    int error = 0;
    Bus connection(bus::openBus(&error, &problem, monitor));
    if (!connection) return nullptr;
    // A daemon that does not answer is an unreachable bus, said within the bound.
    // Closed first: the flush that the release makes would wait for the handshake.
    if (bus::awaitHandshake(connection.get(), bus::kQuestionTimeoutUsec, &problem) < 0) {
        sd_bus_close(connection.get());
        return nullptr;
    }
    return connection;
}

// Gives for instance "other.app 1.0 (:1.42)"; an empty version or connection drops out with its
// separators. An address that is not an endpoint name is shown whole.
std::string describe(const EndPoint& endpoint) {
    std::string text = escaped(bus::appIdOf(endpoint));
    const std::string version = bus::appVersionOf(endpoint);
    if (!version.empty()) text.append(" ").append(escaped(version));
    // The address is the endpoint's bus name, which spells its connection.
    const auto parts = bus::parseEndpointName(endpoint.GetAddress());
    const std::string connection = escaped(parts ? parts->uniqueName : endpoint.GetAddress());
    if (!connection.empty()) text.append(" (").append(connection).append(")");
    return text;
}

// Flushed line by line, so that a program reading the monitor through a pipe sees each event when
// it happens.
void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The endpoints attached now, by the unique name of the connection that holds each: the names
// under the prefix that the connection they spell owns, as the library counts them (any
// connection may take a name that spells another one).
using Attached = std::map<std::string, bus::EndpointName>;

// Fails only when the list of names cannot be had. A name whose owner cannot be asked is skipped,
// as it may have left the bus since the list was made.
bool readAttached(sd_bus* bus, Attached& attached, std::string& problem) {
    Call names;
    const int r = sd_bus_call_method(bus, kDaemon, kDaemonPath, kDaemon, "ListNames", &names.error,
                                     &names.reply, "");
    char** list = nullptr;
    if (r < 0 || sd_bus_message_read_strv(names.reply, &list) < 0) {
        // sd-bus returns errors as negative errno values. When r is not negative the call itself
        // worked and reading its reply failed, which is reported as EIO.
        problem = std::string("ListNames: ") + std::strerror(r < 0 ? -r : EIO);
        return false;
    }
    // The array and each text in it belong to the caller. A name is freed at the end of its round
    // because the owner query still uses it.
    for (char** n = list; n != nullptr && *n != nullptr; ++n) {
        auto parts = bus::parseEndpointName(*n);
        Call owner;
        // Points into owner.reply, so it is valid only until the end of this round.
        const char* ownerName = nullptr;
        if (parts &&
            sd_bus_call_method(bus, kDaemon, kDaemonPath, kDaemon, "GetNameOwner", &owner.error,
                               &owner.reply, "s", *n) >= 0 &&
            sd_bus_message_read(owner.reply, "s", &ownerName) > 0 && parts->uniqueName == ownerName)
            attached[parts->uniqueName] = std::move(*parts);
        std::free(*n);
    }
    std::free(list);
    return true;
}

std::string appText(std::string_view appId, std::string_view version) {
    std::string text = escaped(appId);
    if (!version.empty()) text.append(" ").append(escaped(version));
    return text;
}

// The sender as the bus vouches for it (the endpoint that its connection holds), and apart from
// it the app id and version that the body claims, where they differ.
std::string senderText(const char* sender, const SuiteMessage& message, const Attached& attached) {
    using tamsa::pellix::api5::PellixMessage;
    const std::string claimedId = brokerText(message, &PellixMessage::GetAppIdSize, &PellixMessage::GetAppId);
    const std::string claimedVersion =
        brokerText(message, &PellixMessage::GetAppVersionSize, &PellixMessage::GetAppVersion);

    const std::string connection = escaped(sender != nullptr ? sender : "?");
    // Only the sender field, which the daemon fills in, picks the endpoint; the ids in the body
    // never do.
    const auto holder = sender != nullptr ? attached.find(sender) : attached.end();
    if (holder == attached.end()) {
        return "(" + connection + ", no endpoint) claimed=" + appText(claimedId, claimedVersion);
    }
    std::string text = appText(holder->second.appId, holder->second.appVersion) + " (" + connection + ")";
    // A sender attached as real.app 1.0 on :1.7 whose message says other.app 1.0 gives "real.app
    // 1.0 (:1.7) claimed=other.app 1.0".
    if (claimedId != holder->second.appId || claimedVersion != holder->second.appVersion)
        text += " claimed=" + appText(claimedId, claimedVersion);
    return text;
}

void printMessage(sd_bus_message* m, const Attached& attached) {
    const char* sender = sd_bus_message_get_sender(m);
    const char* target = sd_bus_message_get_destination(m);
    const std::unique_ptr<SuiteMessage> message = bus::readSuiteMessage(m);
    if (!message) {
        printLine("message not in the Pellix format from " + escaped(sender != nullptr ? sender : "?"));
        return;
    }
    // GetDestinations fills an array that the caller provides, so it is sized by the count first.
    std::vector<EndPoint> destinations(message->GetDestinationCount());
    if (!destinations.empty()) message->GetDestinations(destinations.data());
    std::string to;
    for (const EndPoint& d : destinations) to += (to.empty() ? "" : ", ") + describe(d);
    if (to.empty()) to = "everyone";

    std::string line = "message type=" + escaped(bus::typeOf(*message)) + " sender=" +
                       senderText(sender, *message, attached);
    // The source differs from the sender when a message is forwarded in another one's name.
    const EndPoint source = message->GetSource();
    const auto sourceName = bus::parseEndpointName(source.GetAddress());
    // Also printed when the source address is no endpoint name or the signal has no sender, since
    // the two cannot be compared then.
    if (!sourceName || sender == nullptr || sourceName->uniqueName != sender) line += " source=" + describe(source);
    // destinations comes from the message body, signal-to from the D-Bus header; they are shown
    // apart because they can differ.
    line += " destinations=" + to + " signal-to=" + escaped(target != nullptr ? target : "everyone") +
            " payload=" + escaped(bus::payloadOf(*message));
    printLine(line);
}

// The signal carries the name, its old owner and its new one, with empty text for no owner. If a
// name that spells :1.5 passes from :1.5 to :1.9 it counts as detached; a change between two other
// owners prints nothing.
void printOwnerChange(sd_bus_message* m, Attached& attached) {
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return;
    auto parts = bus::parseEndpointName(name);
    if (!parts) return;
    // A name counts as an endpoint only while the connection that it spells owns it, as the
    // library counts it: any connection may take a name that spells another one.
    const bool was = before != nullptr && parts->uniqueName == before;
    const bool is = after != nullptr && parts->uniqueName == after;
    if (was == is) return;
    std::string line = is ? "attached " : "detached ";
    line += appText(parts->appId, parts->appVersion);
    line.append(" (").append(escaped(parts->uniqueName)).append(")");
    if (is) {
        // Moves the texts out of parts, which is why the line was put together before.
        attached[parts->uniqueName] = std::move(*parts);
    } else {
        attached.erase(parts->uniqueName);
    }
    printLine(line);
}

// Compared with 0 because sd-bus answers a negative number on an error, which would count as true.
bool isPellixMessage(sd_bus_message* m) {
    return sd_bus_message_is_signal(m, bus::kInterface, bus::kMessageMember) > 0;
}

}  // namespace

BusViewResult listEndpoints() {
    BusViewResult result;
    Bus bus = openBus(false, result.problem);
    if (!bus) return {BusViewResult::BusUnreachable, result.problem};
    Attached attached;
    if (!readAttached(bus.get(), attached, result.problem)) return {BusViewResult::BusUnreachable, result.problem};

    struct Row {
        bus::EndpointName name;
        uint32_t pid = 0;
    };
    std::vector<Row> rows;
    // Takes the names out of the map, which is not used again after this.
    for (auto& [unique, name] : attached) rows.push_back({std::move(name), 0});
    for (Row& row : rows) {
        Call call;
        if (sd_bus_call_method(bus.get(), kDaemon, kDaemonPath, kDaemon, "GetConnectionUnixProcessID",
                               &call.error, &call.reply, "s", row.name.uniqueName.c_str()) >= 0)
            sd_bus_message_read(call.reply, "u", &row.pid);  // 0 when it has left meanwhile
    }
    // Versions compare as text, so 10.0 comes before 9.0. The connection name settles ties between
    // instances of one app.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return std::tie(a.name.appId, a.name.appVersion, a.name.uniqueName) <
               std::tie(b.name.appId, b.name.appVersion, b.name.uniqueName);
    });

    std::vector<std::vector<std::string>> table = {{"APP ID", "VERSION", "PID", "CONNECTION"}};
    for (const Row& row : rows)
        table.push_back({escaped(row.name.appId), row.name.appVersion.empty() ? "-" : escaped(row.name.appVersion),
                         std::to_string(row.pid), escaped(row.name.uniqueName)});
    // The heading row counts too, so a column is never narrower than its title.
    std::vector<size_t> widths(4, 0);
    for (const auto& cells : table)
        for (size_t i = 0; i < cells.size(); ++i) widths[i] = std::max(widths[i], cells[i].size());
    for (const auto& cells : table) {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i) {
            line += cells[i];
            // Pads to the column's width plus two blanks: 1.0 under VERSION gets 7 - 3 + 2 = 6.
            // The last cell gets none, which avoids blanks at the line's end.
            if (i + 1 < cells.size()) line += std::string(widths[i] - cells[i].size() + 2, ' ');
        }
        printLine(line);
    }
    return result;
}

// A negative count or timeout means no such limit. stop is set from outside and looked at once per
// round of the loop.
BusViewResult monitorBus(const MonitorLimits& limits, const std::atomic<int>& stop) {
    BusViewResult result;
    Bus bus = openBus(true, result.problem);
    if (!bus) return {BusViewResult::BusUnreachable, result.problem};

    const std::string messages = std::string("type='signal',interface='") + bus::kInterface + "',member='" +
                                 bus::kMessageMember + "'";
    const std::string owners = std::string("type='signal',sender='") + kDaemon +
                               "',member='NameOwnerChanged',arg0namespace='" +
                               std::string(bus::kEndpointPrefix) + "'";
    sd_bus_message* request = nullptr;
    int r = sd_bus_message_new_method_call(bus.get(), &request, kDaemon, kDaemonPath,
                                           "org.freedesktop.DBus.Monitoring", "BecomeMonitor");
    // The type "asu" takes the number of strings first, then the strings, then the flags as an
    // unsigned 32-bit value, hence 0u.
    if (r >= 0) r = sd_bus_message_append(request, "asu", 2, messages.c_str(), owners.c_str(), 0u);
    Call call;
    if (r >= 0) r = sd_bus_call(bus.get(), request, 0, &call.error, &call.reply);
    // Released whether or not the call worked; if the request was never made the pointer is still
    // null, which sd-bus accepts.
    sd_bus_message_unref(request);
    if (r < 0) {
        const std::string why = call.error.message != nullptr ? call.error.message : std::strerror(-r);
        return {BusViewResult::BusUnreachable, "BecomeMonitor: " + why};
    }
    // What is attached already; later changes come as NameOwnerChanged through the monitor.
    Attached attached;
    {
        // A second connection is needed because one that has become a monitor may no longer send
        // calls. Reading after BecomeMonitor closes the gap: an endpoint that attaches in between
        // is in the list, in the waiting signals or in both, and a repeat only overwrites its
        // entry.
        std::string ignored;
        Bus reader = openBus(false, ignored);
        if (!reader || !readAttached(reader.get(), attached, result.problem))
            return {BusViewResult::BusUnreachable, reader ? result.problem : ignored};
    }
    printLine("monitoring " + escaped(bus::sessionAddress()) + "; stop with Ctrl-C");

    // The timeout is in seconds and may have a fraction: 1.5 becomes 1500 ms. For a negative one
    // the deadline is worked out but not consulted.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(limits.timeout * 1000));
    long seen = 0;
    for (;;) {
        if (stop != 0) return {BusViewResult::Stopped, ""};
        // Tested before the deadline, so reaching the count wins when both fall together. A count
        // of 0 returns before any message is read.
        if (limits.count >= 0 && seen >= limits.count) return result;
        // Running out of time is a shortfall when a count was asked for, and the normal end when
        // it was not.
        if (limits.timeout >= 0 && std::chrono::steady_clock::now() >= deadline)
            return {limits.count >= 0 ? BusViewResult::TimedOut : BusViewResult::Done, ""};
        sd_bus_message* m = nullptr;
        // A positive result means that something was processed, though not always a message for
        // us, so m can still be null.
        r = sd_bus_process(bus.get(), &m);
        if (r < 0) return {BusViewResult::BusUnreachable, std::string("the bus went away: ") + std::strerror(-r)};
        if (m != nullptr) {
            if (isPellixMessage(m)) {
                printMessage(m, attached);
                // Messages that could not be decoded count as well; owner changes do not.
                ++seen;
            } else if (sd_bus_message_is_signal(m, kDaemon, "NameOwnerChanged") > 0) {
                printOwnerChange(m, attached);
            }
            sd_bus_message_unref(m);
        }
        // Handles all that is queued before it waits; the limits above are still checked between
        // messages.
        if (r > 0) continue;
        // Waits at most 100 ms, given in microseconds, so that stop and the deadline are noticed
        // soon on a quiet bus. A signal such as Ctrl-C interrupts the wait with EINTR, which is no
        // error: the next round looks at stop.
        r = sd_bus_wait(bus.get(), 100 * 1000);
        if (r < 0 && r != -EINTR)
            return {BusViewResult::BusUnreachable, std::string("the bus went away: ") + std::strerror(-r)};
    }
}

}  // namespace pellix::host
