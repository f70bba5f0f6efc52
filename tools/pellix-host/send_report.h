// What became of one sendMessage, read from the lines the library logged on the sending thread
// during the call: sent to its destinations, broadcast in their place, consumed as a command or
// dropped. sendMessage answers 0 in all of these.
#pragma once

#include <string>
#include <vector>

namespace pellix::host {

enum class SendOutcome {
    Sent,              // to the named destinations, or to everyone as asked
    BroadcastInstead,  // the destination is not attached: it went to everyone
    Command,           // a command to the library; nothing was sent
    Dropped,           // a suppressed destination; nothing was sent
    Unknown,           // no log lines to tell (the library logged into its own file)
};

struct SendReport {
    SendOutcome outcome = SendOutcome::Unknown;
    std::string text;  // one line for the user
};

struct SendRequest {
    std::string type;
    std::string to;
    std::string version;
    std::string ownApp;
};

// `lines` are the texts logged on the sending thread during the call, in order; `logged` tells
// whether the library was logging to pellix-host at all.
SendReport reportSend(const SendRequest& request, const std::vector<std::string>& lines, bool logged);

}  // namespace pellix::host
