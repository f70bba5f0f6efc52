// The broker client libraries' classes as the stand-in DLLs define and export them, built the
// way Microsoft's compiler builds them (clang in MSVC mode). The wrapper's bridge declares the
// same classes independently: a difference in a decorated name is a link error there, a
// difference in slot order or arguments shows in pellix-abi-check.
//
// Variants, each one change, for tests that must see a library of another form or one that
// disagrees with the wrapper:
//   PELLIX_STANDIN_SWAPPED            two controller slots change places and GetEndPoints loses
//                                     an argument
//   PELLIX_STANDIN_ENDPOINT_WORDS=n   an endpoint takes 12 + 4n bytes
//   PELLIX_STANDIN_NARROW             an endpoint takes 8 bytes
//   PELLIX_STANDIN_INLINE_BYTES=n     a suite message carries n bytes more
//   PELLIX_STANDIN_TYPE_ARRAY         ErrorMessage::TYPE is an array, not a pointer
//   PELLIX_STANDIN_LISTENER_DESTRUCTOR  the listener interface has a virtual destructor first,
//                                     and the library deletes each listener it is handed
//   PELLIX_STANDIN_OTHER_FORMS        int sizes and counts, void Get(char*) texts, GetSource by
//                                     const reference, SetSource by value
//   PELLIX_STANDIN_MISSING            ErrorMessage::GetFault is not exported
//   PELLIX_STANDIN_CLASS_ENUMS        the error-code enums are members of the interfaces
//   PELLIX_STANDIN_VIRTUAL_ENDPOINT   EndPoint has a virtual destructor
//   PELLIX_STANDIN_HIDDEN             the classes implementing the interfaces are not exported
//                                     (as a real library's are not)
#pragma once

#include "msvc_runtime.h"

#if defined(PELLIX_STANDIN_MESSAGE5)
#define STANDIN_MESSAGE5_API __declspec(dllexport)
#else
#define STANDIN_MESSAGE5_API __declspec(dllimport)
#endif
#if defined(PELLIX_STANDIN_CONTROL)
#define STANDIN_CONTROL_API __declspec(dllexport)
#else
#define STANDIN_CONTROL_API __declspec(dllimport)
#endif

#if defined(PELLIX_STANDIN_OTHER_FORMS)
typedef int StandinCount;
#define STANDIN_TEXT_GET(Name) void Name(char* buffer) const
#else
typedef size_t StandinCount;
#define STANDIN_TEXT_GET(Name) bool Name(char* buffer, size_t size) const
#endif

namespace tamsa {
namespace pellix {
namespace api5 {

#if defined(PELLIX_STANDIN_CLASS_ENUMS)
#define STANDIN_MESSAGE_CODE IPellixMessageDispatcher::PellixMessageErrorCode
#define STANDIN_CONTROL_CODE IPellixController::PellixControlErrorCode
#else
enum PellixMessageErrorCode { PellixMessageSuccess = 0, PellixMessageAlreadyCreated = 1 };
enum PellixControlErrorCode { PellixControlSuccess = 0 };
#define STANDIN_MESSAGE_CODE PellixMessageErrorCode
#define STANDIN_CONTROL_CODE PellixControlErrorCode
#endif

class STANDIN_MESSAGE5_API EndPoint {
public:
    EndPoint();
    EndPoint(const char* appId, const char* appVersion, const char* address);
    EndPoint(const EndPoint& other);
#if defined(PELLIX_STANDIN_VIRTUAL_ENDPOINT)
    virtual ~EndPoint();
#else
    ~EndPoint();
#endif
    EndPoint& operator=(const EndPoint& other);
    bool operator==(const EndPoint& other) const;

    StandinCount GetAppIdSize() const;
    STANDIN_TEXT_GET(GetAppId);
    StandinCount GetAppVersionSize() const;
    STANDIN_TEXT_GET(GetAppVersion);
    const char* Address() const { return text(2); }

private:
    // One block: the app id, the version and the address, each ending in NUL.
    char* texts_;
#if defined(PELLIX_STANDIN_NARROW)
    unsigned int generation_[1];
#else
    char* spare_;
#if !defined(PELLIX_STANDIN_ENDPOINT_WORDS)
#define PELLIX_STANDIN_ENDPOINT_WORDS 0
#endif
    unsigned int generation_[1 + PELLIX_STANDIN_ENDPOINT_WORDS];
#endif
    const char* text(int which) const;
    void fill(const char* appId, const char* appVersion, const char* address);
};

class STANDIN_MESSAGE5_API PellixMessage {
public:
    explicit PellixMessage(const char* type);
    virtual ~PellixMessage();

    StandinCount GetTypeSize() const;
    STANDIN_TEXT_GET(GetType);
    StandinCount GetAppIdSize() const;
    STANDIN_TEXT_GET(GetAppId);
    StandinCount GetAppVersionSize() const;
    STANDIN_TEXT_GET(GetAppVersion);
    void SetHeader(const char* appId, const char* appVersion);
    const char* Type() const { return type_; }

private:
    char* type_;
    char* headerAppId_;
    char* headerAppVersion_;
};

class STANDIN_MESSAGE5_API SuiteMessage : public PellixMessage {
public:
    explicit SuiteMessage(const char* type);
    ~SuiteMessage() override;

    void SetPayload(const char* payload);
    StandinCount GetPayloadSize() const;
    STANDIN_TEXT_GET(GetPayload);
#if defined(PELLIX_STANDIN_OTHER_FORMS)
    void SetSource(EndPoint source);
    const EndPoint& GetSource() const;
#else
    void SetSource(const EndPoint& source);
    EndPoint GetSource() const;
#endif
    void SetDestinations(const EndPoint* destinations, StandinCount count);
    StandinCount GetDestinationCount() const;
    void GetDestinations(EndPoint* destinations) const;

    const char* Payload() const { return payload_ == nullptr ? "" : payload_; }
    const EndPoint& Source() const { return source_; }
    const EndPoint* Destinations() const { return destinations_; }

private:
    char* payload_;
    EndPoint source_;
    EndPoint* destinations_;
    size_t destinationCount_;
#if defined(PELLIX_STANDIN_INLINE_BYTES)
    char inlinePayload_[PELLIX_STANDIN_INLINE_BYTES];
#endif
};

class STANDIN_MESSAGE5_API ErrorMessage : public PellixMessage {
public:
#if defined(PELLIX_STANDIN_TYPE_ARRAY)
    static const char TYPE[];
#else
    static const char* const TYPE;
#endif
    ErrorMessage(const char* error, const char* fault);
    ~ErrorMessage() override;

    StandinCount GetErrorSize() const;
    STANDIN_TEXT_GET(GetError);
#if !defined(PELLIX_STANDIN_MISSING)
    StandinCount GetFaultSize() const;
    STANDIN_TEXT_GET(GetFault);
#endif

private:
    char* error_;
    char* fault_;
};

class IPellixMessageListener {
public:
#if defined(PELLIX_STANDIN_LISTENER_DESTRUCTOR)
    virtual ~IPellixMessageListener() {}
#endif
    virtual void OnMessage(PellixMessage* message) = 0;
};

typedef void (*RefreshCallback)();

class STANDIN_MESSAGE5_API IPellixMessageDispatcher {
public:
#if defined(PELLIX_STANDIN_CLASS_ENUMS)
    enum PellixMessageErrorCode { PellixMessageSuccess = 0, PellixMessageAlreadyCreated = 1 };
#endif
    static PellixMessageErrorCode SetConfig(const char* appId, const char* appVersion);
    static PellixMessageErrorCode GetInstance(IPellixMessageDispatcher** dispatcher);
    static void ReleaseInstance();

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
#if defined(PELLIX_STANDIN_SWAPPED)
    virtual size_t GetEndPoints(EndPoint** endpoints) = 0;
#else
    virtual void GetEndPoints(EndPoint** endpoints, size_t* count) = 0;
#endif
    virtual void ReleaseEndPoints(EndPoint* endpoints) = 0;
    // Not called by the wrapper.
    virtual const char* GetBrokerVersion() = 0;

protected:
    virtual ~IPellixMessageDispatcher() {}
};

#if defined(PELLIX_STANDIN_HIDDEN)
#define STANDIN_IMPLEMENTATION_MESSAGE5_API
#define STANDIN_IMPLEMENTATION_CONTROL_API
#else
#define STANDIN_IMPLEMENTATION_MESSAGE5_API STANDIN_MESSAGE5_API
#define STANDIN_IMPLEMENTATION_CONTROL_API STANDIN_CONTROL_API
#endif

// The library's own dispatcher, exported with its vftable so that a check can read the slots.
class STANDIN_IMPLEMENTATION_MESSAGE5_API PellixMessageDispatcher : public IPellixMessageDispatcher {
public:
    void Send(SuiteMessage* message) override;
    void AddMessageListener(IPellixMessageListener* listener) override;
    void RemoveMessageListener(IPellixMessageListener* listener) override;
    void AddErrorListener(IPellixMessageListener* listener) override;
    void RemoveErrorListener(IPellixMessageListener* listener) override;
    void AddRefreshCallback(RefreshCallback callback, void* context) override;
    void RemoveRefreshCallback(RefreshCallback callback, void* context) override;
    void RefreshEndPoints() override;
    bool IsRefreshInProgress() override;
    EndPoint GetOwnEndPoint() override;
    bool IsReady() override;
#if defined(PELLIX_STANDIN_SWAPPED)
    size_t GetEndPoints(EndPoint** endpoints) override;
#else
    void GetEndPoints(EndPoint** endpoints, size_t* count) override;
#endif
    void ReleaseEndPoints(EndPoint* endpoints) override;
    const char* GetBrokerVersion() override;
    ~PellixMessageDispatcher() override {}
};

class STANDIN_CONTROL_API IPellixController {
public:
#if defined(PELLIX_STANDIN_CLASS_ENUMS)
    enum PellixControlErrorCode { PellixControlSuccess = 0 };
#endif
    static PellixControlErrorCode GetInstance(IPellixController** controller);
    static void ReleaseInstance();

    virtual bool LaunchApp(const char* appId, bool option, const char* parameters) = 0;
#if defined(PELLIX_STANDIN_SWAPPED)
    virtual bool IsAppRunning(const char* appId) = 0;
    virtual bool IsAppInstalled(const char* appId) = 0;
#else
    virtual bool IsAppInstalled(const char* appId) = 0;
    virtual bool IsAppRunning(const char* appId) = 0;
#endif
    virtual bool GetAppPath(const char* appId, char** path) = 0;
    virtual void ReleaseAppPath(char* path) = 0;
    virtual int GetProcessId(const char* appId) = 0;
    // Not called by the wrapper.
    virtual bool CloseApp(const char* appId) = 0;

protected:
    virtual ~IPellixController() {}
};

class STANDIN_IMPLEMENTATION_CONTROL_API PellixController : public IPellixController {
public:
    bool LaunchApp(const char* appId, bool option, const char* parameters) override;
#if defined(PELLIX_STANDIN_SWAPPED)
    bool IsAppRunning(const char* appId) override;
    bool IsAppInstalled(const char* appId) override;
#else
    bool IsAppInstalled(const char* appId) override;
    bool IsAppRunning(const char* appId) override;
#endif
    bool GetAppPath(const char* appId, char** path) override;
    void ReleaseAppPath(char* path) override;
    int GetProcessId(const char* appId) override;
    bool CloseApp(const char* appId) override;
    ~PellixController() override {}
};

}  // namespace api5
}  // namespace pellix
}  // namespace tamsa
