/* The bridge to the broker client libraries on Windows: a plain C interface over the libraries'
   C++ classes, which are built with Microsoft's compiler and follow its C++ ABI. Only
   msvc_bridge.cpp, compiled by clang in MSVC mode, knows those classes; the rest of the DLL sees
   opaque handles, C callbacks and texts. The libraries are loaded and bound when the controller
   or the dispatcher is first asked for; until then, and when they cannot be bound, every call
   answers as with no object.

   Every function guards each library call: an exception that escapes the library ends the call
   with PXB_FAULT, after the fault reporter has been told. Texts are UTF-8 and handed to a sink,
   which must copy them: they end when the sink returns. */
#ifndef PELLIX_BROKER_CLIENT_WIN32_MSVC_BRIDGE_H
#define PELLIX_BROKER_CLIENT_WIN32_MSVC_BRIDGE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PXB_OK = 0,
    PXB_FAULT = -1,       /* a library call raised an exception */
    PXB_NO_OBJECT = -2,   /* no controller or dispatcher has been obtained */
    PXB_MISMATCH = -3     /* the library is missing, of no known form, or misbehaved at a call */
};

/* A copy of one of the library's endpoints, owned by whoever received it: pxb_endpoint_free. */
typedef struct PxbEndPoint PxbEndPoint;
/* A message the dispatcher delivers, valid only inside the event call that passes it. */
typedef struct PxbMessage PxbMessage;

enum { PXB_SUITE_MESSAGE = 0, PXB_ERROR_MESSAGE = 1, PXB_OTHER_MESSAGE = 2 };
enum {
    PXB_TYPE = 0,
    PXB_HEADER_APP_ID = 1,
    PXB_HEADER_APP_VERSION = 2,
    PXB_PAYLOAD = 3, /* the first size minus 1 bytes of the payload */
    PXB_ERROR = 4,
    PXB_FAULT_TEXT = 5
};

typedef void(__cdecl* PxbTextSink)(void* context, const char* text, size_t length);
/* Receives an endpoint copy (ownership passes) with its app id and version. */
typedef void(__cdecl* PxbEndPointSink)(void* context, PxbEndPoint* endpoint, const char* appId,
                                       size_t appIdLength, const char* appVersion,
                                       size_t appVersionLength);
/* Told of every exception a library call raised: the operation and the exception code. */
typedef void(__cdecl* PxbFaultReporter)(const char* operation, unsigned long code);

/* What the dispatcher's listeners and refresh callback pass on, on the library's threads. The
   callbacks must not let a C++ exception out. */
typedef struct PxbEvents {
    void(__cdecl* onMessage)(void* context, const PxbMessage* message);
    void(__cdecl* onErrorMessage)(void* context, const PxbMessage* message);
    void(__cdecl* onRefreshed)(void* context);
    void* context;
} PxbEvents;

/* Told once of each reason the libraries are refused: a library or function not found, an
   object too large, a call that popped other bytes than it was given. */
typedef void(__cdecl* PxbProblemReporter)(const char* reason);

void __cdecl pxb_set_fault_reporter(PxbFaultReporter reporter);
void __cdecl pxb_set_problem_reporter(PxbProblemReporter reporter);

/* The declaration form found for each function, "Class::Function form; ...", once the
   libraries are bound. */
void __cdecl pxb_bound_forms(PxbTextSink sink, void* context);

/* --- the application controller */
int __cdecl pxb_controller_obtain(int* code, int* obtained);
int __cdecl pxb_controller_release(void);
int __cdecl pxb_launch_app(const char* appId, int option, const char* parameters, int* answer);
int __cdecl pxb_is_app_installed(const char* appId, int* answer);
int __cdecl pxb_is_app_running(const char* appId, int* answer);
/* *found is GetAppPath's answer; the text goes to sink and is given back at once. */
int __cdecl pxb_app_path(const char* appId, int* found, PxbTextSink sink, void* context);
int __cdecl pxb_process_id(const char* appId, int* answer);

/* --- the message dispatcher */
int __cdecl pxb_set_config(const char* appId, const char* appVersion, int* code);
/* Measures the objects the bridge constructs and exercises each slot shape once before it keeps
   the dispatcher: PXB_MISMATCH (the dispatcher is given back, *obtained 0) when the library does
   not fit; pxb_last_problem says how. */
int __cdecl pxb_dispatcher_obtain(int* code, int* obtained);
/* Why the last pxb_dispatcher_obtain refused the library, "" when it did not. */
void __cdecl pxb_last_problem(PxbTextSink sink, void* context);
/* Registers the message listener, the error listener and the refresh callback; events is
   copied. */
int __cdecl pxb_attach(const PxbEvents* events);
int __cdecl pxb_detach(void);
int __cdecl pxb_dispatcher_release(void);
int __cdecl pxb_is_ready(int* answer);
int __cdecl pxb_refresh_endpoints(void);
int __cdecl pxb_own_endpoint(PxbEndPointSink sink, void* context);
/* Every endpoint of the dispatcher's list, in its order; the list is given back before this
   returns. */
int __cdecl pxb_endpoints(PxbEndPointSink sink, void* context);
/* source may be null (none set); no destinations: to every application. */
int __cdecl pxb_send(const char* type, const char* payload, const PxbEndPoint* source,
                     const PxbEndPoint* const* destinations, size_t count);

/* --- endpoints */
int __cdecl pxb_endpoint_equals(const PxbEndPoint* a, const PxbEndPoint* b, int* equal);
void __cdecl pxb_endpoint_free(PxbEndPoint* endpoint);

/* --- delivered messages */
int __cdecl pxb_message_kind(const PxbMessage* message);
int __cdecl pxb_message_text(const PxbMessage* message, int which, PxbTextSink sink,
                             void* context);
int __cdecl pxb_message_source(const PxbMessage* message, PxbEndPointSink sink, void* context);
int __cdecl pxb_message_destination_count(const PxbMessage* message, size_t* count);
/* The app ids of the first max destinations, in order, one sink call each. */
int __cdecl pxb_message_destination_app_ids(const PxbMessage* message, size_t max,
                                            PxbTextSink sink, void* context);

#ifdef __cplusplus
}
#endif

#endif
