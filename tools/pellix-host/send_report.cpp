/*
 * Turns the trace lines of one send into an outcome and a sentence for the user. reportSend
 * gathers what the lines say in a single pass, with field cutting the values out, and judges after
 * it, once the type, source, targets and missing endpoint are known together. The order of judging
 * matters: no log, nothing sent, forward, missing endpoint, then an ordinary send. Forwards branch
 * off to reportForward before the missing endpoint is looked at, because they word that case
 * differently.
 */
#include "send_report.h"

#include <utility>

namespace pellix::host {

namespace {

constexpr const char* kBroadcastModeType = "pellix.SuiteMessage.SetPellixBroadcastMode";
constexpr const char* kShuttingDownType = "pellix.SuiteMessage.ShuttingDown";
constexpr const char* kForwardMarker = "ForwardMessageToService+";

// The rest of `line` after `prefix` when it starts so, and before `suffix` when one is given.
bool field(const std::string& line, const std::string& prefix, std::string& value,
           const std::string& suffix = "") {
    // The size check keeps prefix and suffix from sharing characters: "Could not get endpoint,
    // broadcasting!" has 37 characters where the two need 38, so it is refused. It also keeps the
    // subtractions below from wrapping.
    if (line.compare(0, prefix.size(), prefix) != 0 || line.size() < prefix.size() + suffix.size()) return false;
    if (line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
    value = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
    return true;
}

bool isBroadcastTarget(const std::string& appId) {
    static const std::string kBroadcast = "broadcast";
    if (appId.size() != kBroadcast.size()) return false;
    for (size_t i = 0; i < appId.size(); ++i) {
        // Folds ASCII letters alone, whatever the locale, so "BroadCast" matches.
        const char c = appId[i] >= 'A' && appId[i] <= 'Z' ? char(appId[i] - 'A' + 'a') : appId[i];
        if (c != kBroadcast[i]) return false;
    }
    return true;
}

// "Alpha", "Twin (2 endpoints)", "Alpha, Beta": the destinations in the order traced.
std::string destinationList(const std::vector<std::string>& targets) {
    std::vector<std::pair<std::string, int>> counted;
    for (const std::string& t : targets) {
        // Merges neighbours only: Twin, Twin, Alpha gives "Twin (2 endpoints), Alpha", while Twin,
        // Alpha, Twin stays three entries.
        if (!counted.empty() && counted.back().first == t)
            ++counted.back().second;
        else
            counted.emplace_back(t, 1);
    }
    std::string text;
    for (const auto& [app, count] : counted) {
        if (!text.empty()) text += ", ";
        text += app;
        if (count > 1) text += " (" + std::to_string(count) + " endpoints)";
    }
    return text;
}

// A forward goes to the service in the name of the application that the host named, or in no
// one's name when that one is not attached; without a service attached, or in broadcast mode
// (no `targets`), it goes to everyone instead.
SendReport reportForward(const SendRequest& request, const std::string& source, const std::string& missing,
                         const std::vector<std::string>& targets) {
    std::string name = " in the name of " + source;
    if (source.empty()) {
        // Delta with version 1.0 gives "(no Delta 1.0 attached)"; with both empty the bracket is
        // left out.
        const std::string who = request.version.empty() ? request.to : request.to + " " + request.version;
        name = " in no application's name" + (who.empty() ? "" : " (no " + who + " attached)");
    }
    if (!missing.empty())
        return {SendOutcome::BroadcastInstead, "broadcast to everyone" + name + " (no " + missing + " attached)"};
    if (targets.empty()) return {SendOutcome::Sent, "forwarded to everyone" + name + " (broadcast mode is on)"};
    return {SendOutcome::Sent, "forwarded to " + destinationList(targets) + name};
}

}  // namespace

SendReport reportSend(const SendRequest& request, const std::vector<std::string>& lines, bool logged) {
    // Has to come first: without logging `lines` proves nothing, and an empty list would read as a
    // dropped message.
    if (!logged) return {SendOutcome::Unknown, "handed " + request.type + " to the library; what became of it is in its log"};

    bool sent = false;
    std::string missing;
    std::string source;
    std::string type = request.type;
    std::vector<std::string> targets;
    for (const std::string& line : lines) {
        std::string value;
        if (line == "SuiteMessage sent:") {
            sent = true;
        } else if (field(line, "Could not get ", value, " endpoint, broadcasting!")) {
            // Accepted before or after the "sent" line, unlike the fields further down.
            missing = value;
        } else if (!sent) {
            continue;  // the trace lines of this message follow "SuiteMessage sent:"
        } else if (field(line, "Source AppId: ", value)) {
            source = value;
        } else if (field(line, "Target AppId: ", value)) {
            targets.push_back(value);
        } else if (field(line, "Msgtype: ", value)) {
            type = value;
        }
    }

    // Without a "sent" line, the requested type is what tells a command from a dropped message.
    if (!sent) {
        if (request.type == kBroadcastModeType)
            return {SendOutcome::Command, "consumed by the library (broadcast mode is on for the rest of the session)"};
        if (request.type == kShuttingDownType)
            return {SendOutcome::Command, "consumed by the library (messages that arrive are no longer delivered)"};
        return {SendOutcome::Dropped, "dropped (that destination is suppressed)"};
    }
    // No target at all counts as everyone too; reportForward receives both forms as an empty list.
    const bool toEveryone = targets.empty() || (targets.size() == 1 && targets[0] == "Broadcast");
    if (request.type.find(kForwardMarker) != std::string::npos)
        return reportForward(request, source, missing, toEveryone ? std::vector<std::string>() : targets);
    if (!missing.empty()) {
        std::string who = missing;
        // The version was asked of request.to, so it is not put behind any other name.
        if (missing == request.to && !request.version.empty()) who += " " + request.version;
        return {SendOutcome::BroadcastInstead, "broadcast to everyone (no " + who + " attached)"};
    }
    std::string text;
    if (toEveryone) {
        // Everyone was asked for only if the destination says so and the type went out unchanged;
        // otherwise the text puts it down to broadcast mode.
        const bool asked = isBroadcastTarget(request.to) && type == request.type;
        text = "broadcast " + type + " to everyone" + (asked ? "" : " (broadcast mode is on)");
    } else {
        text = "sent " + type + " to " + destinationList(targets);
    }
    if (!source.empty() && source != request.ownApp) text += " in the name of " + source;
    return {SendOutcome::Sent, text};
}

}  // namespace pellix::host
