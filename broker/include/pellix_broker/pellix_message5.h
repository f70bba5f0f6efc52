// The broker's message client library (PellixMessage5): endpoints, messages, the dispatcher and
// its listeners. Texts crossing it are NUL-terminated UTF-8; each Size/Get pair gives the byte
// count including the NUL, then fills a caller buffer of at least that size.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#if defined(PELLIX_BUILDING_MESSAGE5)
#define PELLIX_MESSAGE5_API __declspec(dllexport)
#else
// No dllimport: the wrapper's objects then link both against the DLL's import library (through
// its call thunks and auto-import) and against the static stand-in of the unit tests.
#define PELLIX_MESSAGE5_API
#endif
#else
#define PELLIX_MESSAGE5_API __attribute__((visibility("default")))
#endif

namespace pellix::bus {
class MessageTexts;  // the bus library's own access to the texts as held
struct LentText;     // a payload that its sender writes straight into the bus message
}

namespace tamsa::pellix::api5 {

using PellixMessageErrorCode = int;

// An attached application. `address` tells two attachments of one app id and version apart.
class PELLIX_MESSAGE5_API EndPoint {
public:
    EndPoint();
    EndPoint(std::string appId, std::string appVersion, std::string address);
    EndPoint(const EndPoint&);
    EndPoint& operator=(const EndPoint&);
    ~EndPoint();
    bool operator==(const EndPoint& other) const;
    bool operator!=(const EndPoint& other) const { return !(*this == other); }

    size_t GetAppIdSize() const;
    bool GetAppId(char* buffer, size_t bufferSize) const;
    size_t GetAppVersionSize() const;
    bool GetAppVersion(char* buffer, size_t bufferSize) const;
    // The transport's name of this attachment; "" for a default-constructed endpoint.
    const std::string& GetAddress() const;

private:
    friend class ::pellix::bus::MessageTexts;
    const std::string& appIdText() const;
    const std::string& appVersionText() const;

    struct Texts {
        std::string appId;
        std::string appVersion;
        std::string address;
    };
    // Shared and never changed: an endpoint is copied on every send and delivery, and a copy
    // of a pointer costs less than one of three texts. Null for a default-constructed one.
    std::shared_ptr<const Texts> texts_;
};

// Base of every message: its type and the sender as the header names it.
class PELLIX_MESSAGE5_API PellixMessage {
public:
    explicit PellixMessage(std::string type);
    virtual ~PellixMessage();

    size_t GetTypeSize() const;
    bool GetType(char* buffer, size_t bufferSize) const;
    size_t GetAppIdSize() const;
    bool GetAppId(char* buffer, size_t bufferSize) const;
    size_t GetAppVersionSize() const;
    bool GetAppVersion(char* buffer, size_t bufferSize) const;
    // Set by the library on delivery: the sender's header app id and version.
    void SetHeader(std::string appId, std::string appVersion);

private:
    friend class ::pellix::bus::MessageTexts;
    std::string type_;
    std::string headerAppId_;
    std::string headerAppVersion_;
};

class PELLIX_MESSAGE5_API SuiteMessage : public PellixMessage {
public:
    explicit SuiteMessage(const char* type);
    ~SuiteMessage() override;

    // At most 4 MiB (4194304 bytes of UTF-8) go over the bus: Send refuses a larger payload
    // whole, sends nothing and reports it to the error listeners as an ErrorMessage whose
    // error is "PayloadTooLarge".
    void SetPayload(const char* payload);
    size_t GetPayloadSize() const;  // 0 or 1: empty
    bool GetPayload(char* buffer, size_t bufferSize) const;
    void SetSource(const EndPoint& source);
    EndPoint GetSource() const;
    // Copies `count` endpoints; none means delivery to every application. At most 1024 go over
    // the bus: Send refuses more, sends nothing and reports "TooManyDestinations" to the error
    // listeners; a receiver drops a body that names more.
    void SetDestinations(const EndPoint* destinations, size_t count);
    size_t GetDestinationCount() const;
    // Fills `destinations`, which has room for GetDestinationCount() endpoints.
    void GetDestinations(EndPoint* destinations) const;

private:
    friend class ::pellix::bus::MessageTexts;
    std::string payload_;
    // Set for the length of one Send by a sender that writes the payload itself; payload_ is
    // then not used.
    const ::pellix::bus::LentText* lent_ = nullptr;
    // A delivered payload read in place: `kept_` lies in what `keeper_` holds (the bus message
    // it came in). payload_ is then not used.
    std::shared_ptr<const void> keeper_;
    std::string_view kept_;
    EndPoint source_;
    std::vector<EndPoint> destinations_;
};

class PELLIX_MESSAGE5_API ErrorMessage : public PellixMessage {
public:
    static const char* const TYPE;
    ErrorMessage(std::string error, std::string fault);
    ~ErrorMessage() override;

    size_t GetErrorSize() const;
    bool GetError(char* buffer, size_t bufferSize) const;
    size_t GetFaultSize() const;
    bool GetFault(char* buffer, size_t bufferSize) const;

private:
    std::string error_;
    std::string fault_;
};

class IPellixMessageListener {
public:
    // Called on one of the dispatcher's threads with each delivered message.
    virtual void OnMessage(PellixMessage* message) = 0;

protected:
    ~IPellixMessageListener() = default;
};

using RefreshCallback = void (*)();

class PELLIX_MESSAGE5_API IPellixMessageDispatcher {
public:
    // Configures the attachment made by the next GetInstance; 0 on success.
    static PellixMessageErrorCode SetConfig(const char* appId, const char* appVersion);
    // 0 or 1 with an object: attached. Anything else: no broker.
    static PellixMessageErrorCode GetInstance(IPellixMessageDispatcher** dispatcher);
    // Detaches. May be called from inside a listener. The object stays valid: a call still
    // running on another thread finishes, later calls find no endpoints and send nothing.
    static void ReleaseInstance();
    // Linux only. Why the last GetInstance found no broker, in one line that says what was tried
    // (the bus address, the endpoint name) and the bus library's error text; "" after one that
    // attached. A Size/Get pair like the others: GetLastError fills at most bufferSize bytes,
    // NUL included, and answers false when the text did not fit (or buffer is null).
    static size_t GetLastErrorSize();
    static bool GetLastError(char* buffer, size_t bufferSize);

    // At most 4 MiB of messages wait for the bus daemon to read them, and at most 4 MiB towards
    // any one peer that has not yet handed them on. A Send past either waits up to 5 s for
    // room, then sends nothing and reports "SendQueueFull" to the error listeners.
    virtual void Send(SuiteMessage* message) = 0;
    virtual void AddMessageListener(IPellixMessageListener* listener) = 0;
    virtual void RemoveMessageListener(IPellixMessageListener* listener) = 0;
    virtual void AddErrorListener(IPellixMessageListener* listener) = 0;
    virtual void RemoveErrorListener(IPellixMessageListener* listener) = 0;
    virtual void AddRefreshCallback(RefreshCallback callback, void* context) = 0;
    virtual void RemoveRefreshCallback(RefreshCallback callback, void* context) = 0;
    virtual void RefreshEndPoints() = 0;
    virtual bool IsRefreshInProgress() = 0;
    virtual EndPoint GetOwnEndPoint() = 0;
    virtual bool IsReady() = 0;
    // The array stays the library's; give it back with ReleaseEndPoints when count > 0.
    virtual void GetEndPoints(EndPoint** endpoints, size_t* count) = 0;
    virtual void ReleaseEndPoints(EndPoint* endpoints) = 0;

protected:
    virtual ~IPellixMessageDispatcher() = default;
};

}  // namespace tamsa::pellix::api5
