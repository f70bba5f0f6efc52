// One attachment to the bus, from GetInstance to ReleaseInstance: one connection, one endpoint
// name and one thread that does all reading and calls every listener and refresh callback.
// The attachment ties its parts together; each has a file of its own:
//   bus_attachment.cpp           creating, releasing, the endpoint table's news from the bus,
//                                the listener lists
//   bus_attachment_attach.cpp    attaching on the thread, with a deadline
//   bus_attachment_loop.cpp      the connection's thread and its wake-ups
//   endpoint_table.{h,cpp}       the endpoint names, their owner changes and the list
//   bus_attachment_send.cpp      sending
//   bus_attachment_credit.cpp    flow control between peers
//   bus_attachment_delivery.cpp  turning signals into events and delivering them
//   bus_attachment_drain.cpp     the closing drain
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pellix_broker/pellix_message5.h"
#include "endpoint_table.h"

#include <systemd/sd-bus.h>

namespace pellix::bus {

namespace api5 = tamsa::pellix::api5;

struct MessageRef;

// Results of the static operations besides 0 (done) and 1 (the existing instance again).
enum DispatcherCode : int {
    kNoBus = 2,           // no bus could be reached
    kNotConfigured = 3,   // GetInstance before SetConfig
    kAlreadyAttached = 4, // SetConfig while an instance is attached: the old config stays
    kInvalidConfig = 5,   // a null text, or an app id and version too long for a bus name
    kNameRefused = 6,     // the bus refused the endpoint name or the subscriptions
};

// Back-pressure. At most this many bytes of signals wait in the connection for the daemon to
// read them (the socket's own buffer, which the kernel bounds, comes on top). A send that would
// pass the limit waits for the daemon to read, at most kSendWaitUsec, and then fails as a full
// socket would: an ErrorMessage whose error is kQueueFullError reaches the error listeners and
// the message is not sent. A message always fits into an empty queue.
inline constexpr size_t kMaxQueuedBytes = 4u << 20;
// Flow control between peers: the daemon of a user's session bus buffers up to a gigabyte for a
// connection that reads slower than others write to it, so the bound has to come from the
// peers. A receiver grants each sender credit for the bodies it has read from it, once its
// delivery thread has handed them on, in grants of kCreditGrantBytes; a sender keeps at most
// kMaxInFlightBytes of bodies without credit towards any peer that grants, and waiting for
// credit is waiting for room. A peer that leaves takes what it owed with it.
inline constexpr size_t kMaxInFlightBytes = 4u << 20;
inline constexpr size_t kCreditGrantBytes = 256u << 10;
inline constexpr const char* kCreditMember = "Credit";
// A body up to this size waits for room without a lock while the queue and every peer's credit
// have at least this much room left.
inline constexpr size_t kFastRoomBytes = 64u << 10;
inline constexpr uint64_t kSendWaitUsec = 5u * 1000 * 1000;
inline constexpr const char* kQueueFullError = "SendQueueFull";

// Attaching runs on the attachment's thread, so that a bus that accepts and never answers cannot
// hold the caller. GetInstance waits for it at most kAttachWaitUsec and then answers with an
// attachment that is not ready yet; the attach goes on until kAttachDeadlineUsec and then gives
// up. Either way its end is one refresh callback.
inline constexpr uint64_t kAttachWaitUsec = 1u * 1000 * 1000;
inline constexpr uint64_t kAttachDeadlineUsec = 20u * 1000 * 1000;

// Owner changes are reported together: one refresh callback once no change has come for
// kRefreshQuietUsec, and at the latest kRefreshLatestUsec after the first one not reported;
// while changes keep coming without a quiet gap, each next report waits twice as long, up to
// kRefreshLongestStretch times. A requested refresh is answered at once and reports them too.
inline constexpr uint64_t kRefreshQuietUsec = 50u * 1000;
inline constexpr uint64_t kRefreshLatestUsec = 1u * 1000 * 1000;
inline constexpr uint64_t kRefreshLongestStretch = 8;

// Shared: the dispatcher holds it while attached, its thread until it ends, and each call in
// progress for as long as it runs, so a release never frees it under a caller.
class BusAttachment {
public:
    // Connects and starts the thread, which subscribes, declares the object, takes the endpoint
    // name and reads the endpoint list. 0 and the attachment with "" in *reason (ready, or still
    // attaching after kAttachWaitUsec), or one of the codes above with one line in *reason that
    // says what was tried and why it failed.
    static int create(const std::string& appId, const std::string& appVersion,
                      std::shared_ptr<BusAttachment>* out, std::string* reason);
    ~BusAttachment();
    BusAttachment(const BusAttachment&) = delete;
    BusAttachment& operator=(const BusAttachment&) = delete;

    // Stops listening and closes the connection once what was sent has reached the daemon.
    // Never waits for a delivery: called from inside one, or while one runs, the thread ends
    // when it returns. Everything after it answers as detached and sends nothing.
    void release();

    // The operations of IPellixMessageDispatcher.
    void send(api5::SuiteMessage& message);
    // Waits until a body of about `bodyBytes` fits into the queue and into the credit of every
    // destination (none: every peer), at most kSendWaitUsec, without reading the connection:
    // the caller may then take a lock that the delivery needs. The calling thread's next send
    // through this attachment then waits no more, or, when the time ran out, fails as a full
    // queue does. On the bus thread it does nothing: that send waits in place.
    void awaitSendRoom(size_t bodyBytes, const api5::EndPoint* destinations, size_t count);
    void addMessageListener(api5::IPellixMessageListener* listener);
    void removeMessageListener(api5::IPellixMessageListener* listener);
    void addErrorListener(api5::IPellixMessageListener* listener);
    void removeErrorListener(api5::IPellixMessageListener* listener);
    void addRefreshCallback(api5::RefreshCallback callback, void* context);
    void removeRefreshCallback(api5::RefreshCallback callback, void* context);
    void refreshEndPoints();
    bool isRefreshInProgress() const { return refreshInProgress_; }
    // The empty endpoint until the attach is done.
    const api5::EndPoint& ownEndPoint() const;
    bool isReady() const { return ready_; }
    // Why an attach that went on after create returned gave up; "" while it goes on or after
    // it succeeded.
    std::string attachFailure();
    // The endpoint list, shared until it changes; empty until the attach is done.
    std::shared_ptr<const std::vector<api5::EndPoint>> endPoints();

private:
    struct Event {
        enum class Kind { Suite, Error, Refreshed } kind;
        std::unique_ptr<api5::PellixMessage> message;
        // A suite message's sender and body size, granted back as credit once it is delivered.
        std::string from = {};
        size_t bodyBytes = 0;
    };

    // Destroys an event's message under busMutex_, which the bus message a suite message keeps
    // needs, and once it has been delivered grants its body back to its sender.
    // REQUIRES: busMutex_ not held.
    struct ReleaseUnderBus {
        BusAttachment* self;
        Event& event;
        bool delivered = false;
        ~ReleaseUnderBus();
    };

    BusAttachment(std::string appId, std::string appVersion);

    int connect(std::string* reason);
    // The thread's attach: true when the thread goes on to run().
    bool attachInBackground();
    int attachSteps(uint64_t deadline, std::string* reason);
    // Runs the connection until `done` holds; false once `deadline` passed or on a release.
    // The callbacks set stepResult_ on a failure. REQUIRES: busMutex_ not held.
    bool processUntil(const std::function<bool()>& done, uint64_t deadline, int* error);
    void closeNow();
    void run();
    static void threadMain(std::shared_ptr<BusAttachment> self);
    // Reads and dispatches until a message brought something to deliver or nothing is left:
    // 0 nothing left, 1 more may be queued, -1 the bus is gone.
    int processBus();
    bool hasEvents();
    void waitForWork();
    void deliver(Event& event);
    void post(Event event);
    void postError(const std::string& error, const std::string& fault);
    void wake();
    void lostBus();
    void teardown();
    // REQUIRES: busMutex_ held, connected.
    void drainOutgoing();
    // One signal with `body`, counted as `bytes` while it waits in the connection's queue.
    // REQUIRES: busMutex_ held, connected.
    // The body is packed into the first signal, kept in `first`, whose bytes the others copy.
    int sendOne(const api5::SuiteMessage& message, const std::vector<api5::EndPoint>& destinations,
                size_t bytes, const char* destination, size_t bodyBytes, MessageRef& first);
    // Forgets what the connection has written since. REQUIRES: busMutex_ held.
    void settleQueue();
    bool hasRoom(size_t bytes) const;
    // Waits, writing and reading the connection meanwhile, until `bytes` more fit into the
    // queue: 0 they do, 1 not within kSendWaitUsec (why in *full), or a negative errno.
    // REQUIRES: `bus` holds busMutex_, connected.
    int awaitRoom(std::unique_lock<std::mutex>& bus, size_t bytes, std::string* full);
    // Gives memory back to the system once a queue that had grown is empty again.
    void trimIfDue();

    // Flow control. REQUIRES: busMutex_ held, connected, unless said otherwise.
    int subscribeCredit();
    // Whether `bodyBytes` fit into the credit of `owners` (null: every peer that grants).
    bool hasCredit(const std::vector<std::string>* owners, size_t bodyBytes) const;
    // Counts a body sent to `owner` (null: a broadcast to every peer that grants).
    void countSent(const char* owner, size_t bodyBytes);
    // A body read from `sender`: the first one tells it at once that we grant credit.
    void countRead(const char* sender);
    // Grants `bodyBytes` read from `sender` once a grant's worth has been handed on.
    void grant(const std::string& sender, size_t bodyBytes);
    void sendCredit(const char* to, uint64_t bytes);
    // A peer that left: what it owed and what it was owed go.
    void forgetPeer(const char* uniqueName);
    // Sets a peer's bytes in flight, keeping count of the peers near their limit.
    void setInFlight(uint64_t& inFlight, uint64_t bytes);
    // Tells awaitSendRoom whether a small body has room without looking further.
    void updateRoomy();
    bool onBusThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    static int onCredit(sd_bus_message* m, void* self, sd_bus_error* error);

    static int onMessageSignal(sd_bus_message* m, void* self, sd_bus_error* error);
    static int onNameOwnerChanged(sd_bus_message* m, void* self, sd_bus_error* error);
    static int onRefreshReply(sd_bus_message* m, void* self, sd_bus_error* error);
    static int onMatchInstalled(sd_bus_message* m, void* self, sd_bus_error* error);
    static int onNameRequested(sd_bus_message* m, void* self, sd_bus_error* error);
    static int onNamesListed(sd_bus_message* m, void* self, sd_bus_error* error);
    static int onOwnerReply(sd_bus_message* m, void* query, sd_bus_error* error);
    void failStep(int code, std::string reason);
    // An owner change to report. REQUIRES: busMutex_ held.
    void scheduleRefresh();
    // Posts the refresh that is due by now. REQUIRES: busMutex_ held.
    void postDueRefresh();

    const std::string appId_;
    const std::string appVersion_;
    api5::EndPoint own_;  // written by the thread before ownKnown_
    std::atomic<bool> ownKnown_{false};

    // The hand-over of the attach's result between the thread and create().
    std::mutex attachMutex_;
    std::condition_variable attachDone_;
    bool attachFinished_ = false;
    int attachResult_ = 0;
    std::string attachReason_;
    bool handedOver_ = false;  // create() returned before the attach ended

    // The thread's, while it attaches: replies still awaited and the first failure.
    struct OwnerQuery {
        BusAttachment* self;
        std::string name;
    };
    std::deque<OwnerQuery> ownerQueries_;
    int pendingReplies_ = 0;
    int stepResult_ = 0;
    std::string stepReason_;
    std::string where_;

    // Every use of the connection and of its messages and slots.
    std::mutex busMutex_;
    sd_bus* bus_ = nullptr;
    // The last suite message delivered, emptied: the next body read fills it, with the room of
    // its texts and destination list. Under busMutex_, which every read holds.
    std::unique_ptr<api5::SuiteMessage> spareMessage_;
    bool connected_ = false;
    std::deque<size_t> queuedSizes_;  // our signals in the connection's queue, oldest first
    size_t queuedBytes_ = 0;
    size_t queuedPeak_ = 0;
    std::atomic<bool> trimDue_{false};
    uint64_t refreshFirstUsec_ = 0;  // the first change not reported yet; 0 for none
    uint64_t refreshDueUsec_ = 0;
    uint64_t refreshStretch_ = 1;
    // Told whenever the queue shrinks, credit comes back or the connection closes.
    std::condition_variable roomChanged_;
    // Peers that grant credit (by unique name): the bytes of bodies sent to them and not yet
    // granted back.
    std::unordered_map<std::string, uint64_t> inFlight_;
    // Senders (by unique name): the bytes of bodies read from them and not yet granted back.
    std::unordered_map<std::string, uint64_t> ungranted_;
    size_t peersNearLimit_ = 0;  // peers with less than kFastRoomBytes of credit left
    std::atomic<bool> roomy_{true};
    // Own broadcasts sent in another's name and not read back yet: the only own signals that are
    // delivered here.
    std::atomic<uint32_t> ownForwardsPending_{0};

    int wakeFd_ = -1;
    // The thread's: how long it polls before it sleeps next time, and whether it has written to
    // the connection since it last slept.
    uint64_t spinUsec_ = 0;
    bool wroteSinceWait_ = false;
    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> refreshInProgress_{false};

    EndpointTable endpoints_;

    std::mutex listenersMutex_;
    std::vector<api5::IPellixMessageListener*> messageListeners_;
    std::vector<api5::IPellixMessageListener*> errorListeners_;
    std::vector<std::pair<api5::RefreshCallback, void*>> refreshCallbacks_;
    std::vector<api5::IPellixMessageListener*> deliveringTo_;  // the thread's own

    std::mutex eventsMutex_;
    std::deque<Event> events_;
    // Whether events_ holds any, as of its last change: set under eventsMutex_, read without it.
    std::atomic<bool> eventsWaiting_{false};

    // Guards the hand-over between release() and the thread.
    std::mutex stateMutex_;
    bool stopping_ = false;
    bool delivering_ = false;
    std::atomic<bool> stopRequested_{false};
};

}  // namespace pellix::bus
