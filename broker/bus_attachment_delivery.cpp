// Delivering: message signals that are ours become events, and the thread hands each event to
// the listeners or the refresh callbacks.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bus_attachment.h"
#include "pellix_broker/message_texts.h"
#include "wire_format.h"

namespace pellix::bus {

namespace {

// The service that applications address in each other's name.
constexpr std::string_view kServiceAppId = "OSKR";
// A source of this app id names no one: receivers take the sender from the header instead.
constexpr std::string_view kInvalidAppId = "INVALID";

// Whether a body's source may stand, where `sender` is the endpoint that the bus vouches for.
// A library of ours writes another source in three ways only: the default endpoint (a forward in
// the name of an application that is not attached), an "INVALID" one, and the endpoint of an
// attached application in whose name it forwards to the service, to its endpoints or, in
// broadcast mode or without a service attached, to everyone. Neither of the first two claims
// anyone, so they are taken from anyone; a claim on another application's endpoint is taken
// only where a forward can have made it.
bool sourceMayStand(const api5::EndPoint& source, const api5::EndPoint& sender,
                    const std::vector<api5::EndPoint>& destinations, const EndpointTable& attached) {
    if (source == sender || source == api5::EndPoint() || MessageTexts::appId(source) == kInvalidAppId)
        return true;
    const bool toServiceOrEveryone =
        std::all_of(destinations.begin(), destinations.end(),
                    [](const api5::EndPoint& d) { return MessageTexts::appId(d) == kServiceAppId; });
    return toServiceOrEveryone && attached.contains(source);
}

}  // namespace

using api5::EndPoint;
using api5::ErrorMessage;
using api5::IPellixMessageListener;
using api5::RefreshCallback;
using api5::SuiteMessage;

int BusAttachment::onMessageSignal(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<BusAttachment*>(data);
    if (self->stopRequested_) return 0;  // read while closing: nobody listens any more
    // Our own broadcasts come back to us: dropped before anything of them is read, but for a
    // forward in another's name, which its sender's listeners hear as everyone's do.
    const char* busSender = sd_bus_message_get_sender(m);
    const char* unique = nullptr;
    if (busSender == nullptr) return 0;
    const bool own =
        sd_bus_get_unique_name(sd_bus_message_get_bus(m), &unique) >= 0 && std::strcmp(busSender, unique) == 0;
    if (own && self->ownForwardsPending_.load(std::memory_order_relaxed) == 0) return 0;
    const HeldBody body(m);
    if (!body.valid()) return 0;
    const size_t bodyBytes = body.size();
    // Only attached applications speak here; the header names the sender as the bus knows it.
    EndPoint sender;
    if (own) sender = self->own_;
    else if (!self->endpoints_.endpointOf(busSender, &sender)) return 0;
    // Every body read from a peer is granted back, once delivered or as soon as it is dropped;
    // an own copy took no credit.
    if (!own) self->countRead(busSender);
    const std::string from = own ? std::string() : std::string(busSender);
    const auto drop = [&] {
        if (!own) self->grant(from, bodyBytes);
        return 0;
    };
    if (bodyBytes > kMaxBodyBytes) {
        self->postError("PayloadTooLarge", "message from " + appIdOf(sender) + " " + appVersionOf(sender) +
                                               " refused: its body of " + std::to_string(bodyBytes) +
                                               " bytes exceeds the limit of " + std::to_string(kMaxBodyBytes) +
                                               " bytes");
        return drop();
    }
    std::unique_ptr<SuiteMessage> message =
        self->endpoints_.read(m, self->own_, sender, std::move(self->spareMessage_));
    if (!message) return drop();
    const std::vector<EndPoint>& destinations = MessageTexts::destinations(*message);
    if (!destinations.empty() &&
        std::find(destinations.begin(), destinations.end(), self->own_) == destinations.end())
        return drop();
    if (own) {
        if (MessageTexts::source(*message) == self->own_) return 0;  // an own broadcast after all
        --self->ownForwardsPending_;
    }
    // The bus vouches for the sender, and the header names it whatever the body claims.
    if (!sourceMayStand(MessageTexts::source(*message), sender, destinations, self->endpoints_)) return drop();
    message->SetHeader(appIdOf(sender), appVersionOf(sender));
    self->post({Event::Kind::Suite, std::move(message), from, bodyBytes});
    return 0;
}

void BusAttachment::post(Event event) {
    std::lock_guard<std::mutex> guard(eventsMutex_);
    events_.push_back(std::move(event));
    eventsWaiting_.store(true, std::memory_order_release);
}

void BusAttachment::postError(const std::string& error, const std::string& fault) {
    auto message = std::make_unique<ErrorMessage>(error, fault);
    message->SetHeader(appId_, appVersion_);
    post({Event::Kind::Error, std::move(message)});
    wake();
}

void BusAttachment::deliver(Event& event) {
    if (event.kind == Event::Kind::Refreshed) {
        std::vector<std::pair<RefreshCallback, void*>> callbacks;
        {
            std::lock_guard<std::mutex> guard(listenersMutex_);
            callbacks = refreshCallbacks_;
        }
        for (const auto& [callback, context] : callbacks) {
            (void)context;
            try {
                callback();
            } catch (...) {
            }
        }
        return;
    }
    auto& list = event.kind == Event::Kind::Suite ? messageListeners_ : errorListeners_;
    // Only this thread delivers, and never from inside a delivery: one list serves them all.
    std::vector<IPellixMessageListener*>& listeners = deliveringTo_;
    {
        std::lock_guard<std::mutex> guard(listenersMutex_);
        listeners.assign(list.begin(), list.end());
    }
    for (size_t i = 0; i < listeners.size(); ++i) {
        IPellixMessageListener* const listener = listeners[i];
        // Removed by an earlier listener of this same delivery: no longer ours to call. The
        // first one was in the list as it was copied, and no listener has run since.
        if (i > 0) {
            std::lock_guard<std::mutex> guard(listenersMutex_);
            if (std::find(list.begin(), list.end(), listener) == list.end()) continue;
        }
        try {
            listener->OnMessage(event.message.get());
        } catch (...) {
        }
    }
    // The credit for the body is granted once the thread gives the message back (run()).
}

}  // namespace pellix::bus
