// The wrapper's one door to the broker client libraries. The session and the message paths use
// only this. One implementation calls the libraries' C++ classes directly (Linux, where our own
// libraries share the wrapper's compiler, and the scripted stand-in of the unit tests); the
// other goes through a bridge compiled for the Microsoft C++ ABI (Windows, where the suite's
// libraries are built with Microsoft's compiler). No broker class crosses this interface.
//
// Order of calls, as the session makes them: connect runs obtainController, setConfig,
// obtainDispatcher and, when a dispatcher came back, attach (after a detach of what an earlier
// connect registered: ProcessEvents), then polls isReady. While attached, the message paths
// call ownEndPoint, endPointsOf, awaitSendRoom, send and refreshEndPoints, and the controller
// queries call launchApp .. processId. close runs detach, then releaseDispatcher and
// releaseController. Before obtainDispatcher, or after releaseDispatcher, isReady .. send
// answer false, empty or nothing; without a controller, so do launchApp .. processId.
//
// Threads: every operation may be called from any thread, concurrently with the others and
// with deliveries, and from inside a delivery; connect and close serialise their own steps.
// The libraries' objects are not locked around: a library does its own. The implementations
// lock only their caches: the own endpoint in both, the last endpoint list in the direct one.
// Events come on the libraries' threads. releaseDispatcher must not be called with a lock held
// that a delivery waits for: a library may wait for its deliveries while it releases.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellix::broker {

// The codes that obtainController, setConfig and obtainDispatcher give back. The libraries'
// own: kDone, and from the dispatcher's GetInstance also kAttachedBefore; any other value is
// the library's reason, which the session logs as it is. The bridge adds one of its own, which
// no library gives.
inline constexpr int kDone = 0;
inline constexpr int kAttachedBefore = 1;  // GetInstance: the attachment made earlier, again
inline constexpr int kBridgeMismatch = -3;  // the libraries are missing, of no known form, or misbehaved

// An attached application as the dispatcher names it: its app id and version, and the
// library's own endpoint behind them, which a send and the comparison with the own endpoint
// need. Copies share the library's endpoint, which is never changed.
class EndPoint {
public:
    // The library's endpoint, held by the implementation that made it.
    class Native {
    public:
        virtual ~Native() = default;
        // The library's own equality of endpoints; false for another implementation's.
        virtual bool equals(const Native& other) const = 0;
    };

    EndPoint() = default;  // empty: no app id, no version, no library endpoint
    EndPoint(std::string appId, std::string appVersion, std::shared_ptr<const Native> native);

    const std::string& appId() const;
    const std::string& appVersion() const;
    // The library's endpoint; null for an empty one.
    const Native* native() const;
    // The library's equality; two empty endpoints are equal, an empty one equals no other.
    bool operator==(const EndPoint& other) const;
    bool operator!=(const EndPoint& other) const { return !(*this == other); }

private:
    struct Texts;
    std::shared_ptr<const Texts> texts_;
    std::shared_ptr<const Native> native_;
};

// A message the dispatcher delivers, seen only for the length of the delivery.
class InboundMessage {
public:
    enum class Kind { Suite, Error, Other };
    // Told apart by the type text (an error message carries the libraries' ErrorMessage::TYPE),
    // never by the C++ type information of the library's objects.
    virtual Kind kind() const = 0;
    virtual std::string type() const = 0;
    // The type without a copy where the library's message can be read in place; else a copy
    // in `storage`. Valid as long as the message and `storage`.
    virtual std::string_view typeView(std::string& storage) const {
        storage = type();
        return storage;
    }
    // The sender as the message header names it.
    virtual std::string headerAppId() const = 0;
    virtual std::string headerAppVersion() const = 0;
    // Suite messages: "" / empty / 0 for other kinds.
    virtual std::string payload() const = 0;
    // The payload without a copy where the library's message can be read in place; else a
    // copy in `storage`. Valid as long as the message and `storage`.
    virtual std::string_view payloadView(std::string& storage) const {
        storage = payload();
        return storage;
    }
    virtual EndPoint source() const = 0;
    virtual size_t destinationCount() const = 0;
    // The app ids of the first `max` destinations, in order.
    virtual std::vector<std::string> destinationAppIds(size_t max) const = 0;
    // The same into `appIds`, which is emptied first and keeps its room from call to call.
    virtual void destinationAppIdsInto(size_t max, std::vector<std::string>& appIds) const {
        appIds = destinationAppIds(max);
    }
    // Error messages: "" for other kinds.
    virtual std::string error() const = 0;
    virtual std::string fault() const = 0;

protected:
    ~InboundMessage() = default;
};

// What the session hears from the dispatcher, on the libraries' threads. The object passed to
// attach must outlive every delivery: the session passes a process-wide one.
class BrokerEvents {
public:
    virtual void onMessage(const InboundMessage& message) = 0;       // the message listener
    virtual void onErrorMessage(const InboundMessage& message) = 0;  // the error listener
    virtual void onEndPointsRefreshed() = 0;                          // the refresh callback

protected:
    ~BrokerEvents() = default;
};

// One message to send: the type, the payload, the source and the destinations (none: to every
// application). The type is UTF-8. The payload is the host's UTF-16 text, up to its first NUL,
// which the client converts once, into whatever the library takes; it stays the host's and
// lives as long as the send.
struct OutboundMessage {
    std::string type;
    std::u16string_view payload;
    size_t payloadBytes = 0;  // the payload's size as UTF-8, counted without converting it
    EndPoint source;
    std::vector<EndPoint> destinations;
};

class BrokerClient {
public:
    virtual ~BrokerClient() = default;

    // --- the application controller
    // IPellixController::GetInstance: kDone with an object, else the library's code; the bridge
    // answers kDone without an object when the library cannot be loaded. `obtained` tells
    // whether an object came back. The bridge loads and binds the library on the first call.
    virtual int obtainController(bool& obtained) = 0;
    virtual void releaseController() = 0;  // IPellixController::ReleaseInstance
    // One library call each. Without a controller each of these answers false, nullopt or 0.
    virtual bool launchApp(const char* appId, bool option, const char* parameters) = 0;
    virtual bool isAppInstalled(const char* appId) = 0;
    virtual bool isAppRunning(const char* appId) = 0;
    // nullopt when GetAppPath answers false; the library's text is copied and given back at once.
    virtual std::optional<std::string> appPath(const char* appId) = 0;
    virtual int processId(const char* appId) = 0;

    // --- the message dispatcher
    // IPellixMessageDispatcher::SetConfig, before obtainDispatcher: kDone, else the library's
    // code (the configuration of an earlier attachment may then stay).
    virtual int setConfig(const char* appId, const char* appVersion) = 0;
    // IPellixMessageDispatcher::GetInstance: kDone or kAttachedBefore with an object is attached;
    // anything else is no broker, and lastError may say why. The bridge answers kBridgeMismatch
    // (no object kept, whatever GetInstance answered) when the library does not fit; it measures
    // the library's objects and tries each slot once here. `obtained` tells whether an object came
    // back. Forgets the implementation's caches of an earlier dispatcher.
    virtual int obtainDispatcher(bool& obtained) = 0;
    // Makes `events` the process's target (ProcessEvents::setTarget) and registers the message
    // listener, the error listener and the refresh callback, all of which forward to it; detach
    // removes them. Nothing without a dispatcher. Three library calls each.
    virtual void attach(BrokerEvents& events) = 0;
    virtual void detach() = 0;
    // IPellixMessageDispatcher::ReleaseInstance; forgets the caches. Deliveries already running
    // may still finish.
    virtual void releaseDispatcher() = 0;
    // One library call each.
    virtual bool isReady() = 0;
    virtual void refreshEndPoints() = 0;
    // Asked on every send and every delivery: one library call per dispatcher held, then a copy
    // of the cached endpoint under a lock. Empty without a dispatcher; an empty answer of a
    // library not yet attached is not cached.
    virtual EndPoint ownEndPoint() = 0;
    // The attached endpoints of `appId` (and of `appVersion` unless it is ""), from the
    // dispatcher's list, which is given back before this returns. Asked on every addressed send:
    // one GetEndPoints call; the direct client then looks the app id up in an index it keeps
    // while the library hands out the same list, and builds it anew (every endpoint once) when
    // the list changed; the bridge copies every endpoint of the list across on each call.
    virtual std::vector<EndPoint> endPointsOf(const std::string& appId, const std::string& appVersion) = 0;
    // Waits for room for `message` where the library can say when there is some, so that the
    // send that follows waits no more; nothing where it cannot. Called without the session lock.
    // At most as long as Send itself would wait.
    virtual void awaitSendRoom(const OutboundMessage& message) { (void)message; }
    // The result of Send is ignored; false only when the message could not be built or handed over.
    // The payload is converted where the library takes it: where it can, straight into the bus
    // message and only once the library has found its size within the limit. `message` is as it
    // was when this returns. Called under the session lock.
    virtual bool send(OutboundMessage& message) = 0;
    // Why the last obtainDispatcher found no broker, in one line, when the library can say; "".
    virtual std::string lastError() = 0;
};

// What a new implementation provides, beyond compiling against the above:
// - every operation safe on any thread, concurrently and from inside a delivery, and nothing
//   that throws out of a listener, refresh callback or sink that the library calls;
// - attach through ProcessEvents::setTarget, with listeners and a refresh callback that are
//   process-wide, never destroyed, and forward only to ProcessEvents::target(): a broker thread
//   may call them after a detach or after this object is gone;
// - ownEndPoint cached per dispatcher held, and endPointsOf without a walk of every endpoint
//   where the library allows it: both run on every send or delivery;
// - endpoints whose Native::equals is the library's own equality, and false for another
//   implementation's; InboundMessage::kind told apart by the type text;
// - the caches forgotten by obtainDispatcher and releaseDispatcher, and whatever the library
//   handed out (endpoint lists, texts) given back before the call returns or with the cache;
// - a factory, makeBrokerClient, linked in place of the others'.

// The implementation this build links: the direct one, or the bridge on Windows.
std::unique_ptr<BrokerClient> makeBrokerClient();

}  // namespace pellix::broker
