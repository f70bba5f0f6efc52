/* What tests tell the stand-in broker DLLs and read back from them: a plain C interface exported
   beside the library's own classes, used by tests only. Texts are UTF-8. Functions that read a
   text copy it into buffer (cut to size, NUL-terminated) and return the size it needs. */
#ifndef PELLIX_STANDIN_CONTROL_H
#define PELLIX_STANDIN_CONTROL_H

#include <stddef.h>

#if defined(PELLIX_STANDIN_MESSAGE5)
#define STANDIN_MSG_C __declspec(dllexport)
#else
#define STANDIN_MSG_C __declspec(dllimport)
#endif
#if defined(PELLIX_STANDIN_CONTROL)
#define STANDIN_CTL_C __declspec(dllexport)
#else
#define STANDIN_CTL_C __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- PellixMessage5.dll */
/* Back to the defaults: every call succeeds, ready at once, no endpoints, nothing recorded. */
STANDIN_MSG_C void __cdecl standin_msg_reset(void);
STANDIN_MSG_C void __cdecl standin_msg_set_config_result(int result);
STANDIN_MSG_C void __cdecl standin_msg_set_instance_result(int result, int withObject);
/* IsReady answers false this many times, then true. */
STANDIN_MSG_C void __cdecl standin_msg_set_not_ready(int times);
STANDIN_MSG_C void __cdecl standin_msg_set_own_endpoint(const char* appId, const char* appVersion,
                                                        const char* address);
/* Appends one endpoint to the list GetEndPoints hands out; an empty appId clears the list. */
STANDIN_MSG_C void __cdecl standin_msg_add_endpoint(const char* appId, const char* appVersion,
                                                    const char* address);
/* The named operation ("Send", "GetEndPoints", "SetConfig", "GetOwnEndPoint", ...) raises a
   Microsoft C++ exception from now on; "" for none. */
STANDIN_MSG_C void __cdecl standin_msg_throw_in(const char* operation);
/* Queues a suite message for the delivery thread; destinations is "" (none: a broadcast) or
   addresses of known endpoints separated by ','. Returns at once. */
STANDIN_MSG_C void __cdecl standin_msg_deliver_suite(const char* type, const char* payload,
                                                     const char* sourceAddress,
                                                     const char* headerAppId,
                                                     const char* headerAppVersion,
                                                     const char* destinations);
/* Queues an error message: to the error listeners and to the message listeners. */
STANDIN_MSG_C void __cdecl standin_msg_deliver_error(const char* error, const char* fault);
/* 1 once nothing is queued or being delivered, 0 after timeoutMs. */
STANDIN_MSG_C int __cdecl standin_msg_wait_idle(unsigned long timeoutMs);
/* One line per call: "SetConfig(app,4.6.0)", "GetInstance", "AddMessageListener", ... */
STANDIN_MSG_C size_t __cdecl standin_msg_calls(char* buffer, size_t size);
/* One line per message handed to Send: type TAB payload TAB source address TAB destination
   addresses separated by ','. */
STANDIN_MSG_C size_t __cdecl standin_msg_sent(char* buffer, size_t size);
STANDIN_MSG_C int __cdecl standin_msg_listener_count(void);
STANDIN_MSG_C int __cdecl standin_msg_refresh_callback_count(void);
/* Endpoint arrays handed out by GetEndPoints and not yet given back. */
STANDIN_MSG_C int __cdecl standin_msg_outstanding_arrays(void);
STANDIN_MSG_C unsigned long __cdecl standin_msg_delivery_thread(void);
/* Delivers what is queued, then ends the delivery thread and waits for it: 1 once it has ended
   (or none ran), 0 after timeoutMs. A later delivery starts a new one. A program calls this
   before it exits, since Wine can crash while it kills a thread that is still waiting at exit.
   Never from a listener. */
STANDIN_MSG_C int __cdecl standin_msg_end_delivery(unsigned long timeoutMs);

/* --- PellixControl.dll */
STANDIN_CTL_C void __cdecl standin_ctl_reset(void);
STANDIN_CTL_C void __cdecl standin_ctl_set_instance_result(int result, int withObject);
/* What the controller knows of appId; path null: GetAppPath answers false. */
STANDIN_CTL_C void __cdecl standin_ctl_set_app(const char* appId, const char* path, int installed,
                                               int running, int processId, int launchAnswer);
STANDIN_CTL_C void __cdecl standin_ctl_throw_in(const char* operation);
/* "LaunchApp(app,1,params)", "IsAppInstalled(app)", "GetAppPath(app)", "ReleaseAppPath", ... */
STANDIN_CTL_C size_t __cdecl standin_ctl_calls(char* buffer, size_t size);
/* Path texts handed out by GetAppPath and not yet given back. */
STANDIN_CTL_C int __cdecl standin_ctl_outstanding_paths(void);

#ifdef __cplusplus
}
#endif

#endif
