/*
 * PellixWrapper: take part in the Pellix IPC broker from a desktop application.
 *
 * Rules of use
 *
 * Texts. Message types and payloads are NUL-terminated UTF-16 (PellixChar: wchar_t on Windows,
 * char16_t elsewhere, so a Windows host passes L"..." and a Linux host u"..."). Application ids
 * and versions are NUL-terminated UTF-8. Lengths count UTF-16 code units without the terminator.
 * Invalid sequences are replaced by U+FFFD; anything after an embedded NUL is ignored.
 *
 * Ownership. In sendMessage the host owns the HostMessage and its texts; the library reads them
 * during the call only and never changes them. In the message callback the library owns the
 * record and its texts; they are valid only until the callback returns, so copy what you keep.
 * A null HostMessage, or a null text inside one, is tolerated (a null text reads as "").
 *
 * Threads. Every function may be called from any thread. The message callback runs on a thread
 * of the broker client library, one message at a time, while the library's session lock is held:
 * the callback may call sendMessage and the controller queries, and may call closePellix (the
 * session ends within that call: from then on sendMessage answers 1 and no further message is
 * passed to the callback). The log callback runs on the thread of whatever logs: a host thread
 * inside one of these functions, or a broker thread delivering a message.
 *
 * Log callback. Called as (level, module, category, context1, context2, format, values...):
 * level 10 TRACE, 30 INFO, 40 WARN, 50 ERROR; module "PellixWrapper"; category "PellixInterface"
 * or ""; both contexts ""; format is a printf-style UTF-16 format where "%s" takes a UTF-16 text
 * and "%d" an int. Pass no log callback to have the library log into its own file instead.
 *
 * Results. initializePellix and sendMessage return 0 on success and 1 on failure; closePellix
 * always 0. Without a session (before initializePellix, after closePellix) every other function
 * answers 1, 0, false or nothing at once. It logs "Could not Pellix interface initialization
 * failed!" (level 50) only once an initializePellix with an appId has set the log up: before the
 * first one nothing can be logged. Nothing throws across this interface.
 *
 * Sessions. An initializePellix while a session is active connects that session again and keeps
 * its application id: the broker stays attached as the first appId (on Linux the log says "The
 * application is already configured. Error code = 4"), the call answers 0 and the new message
 * callback replaces the old one. To attach as another id, call closePellix first. On Linux the id
 * must fit into one bus name with the version and the connection's own name: 180 bytes of ASCII
 * letters and digits always do, and every other byte counts three. A longer id makes
 * initializePellix answer 1, and its first log line is the fixed "Is Pellix IPC Broker
 * installed? IPellixMessageDispatcher creation failed with error 5"; the next one says "Pellix IPC
 * Broker not reached: app id and version too long for a bus name".
 *
 * Where a message goes. sendMessage decides by the message's type and appId:
 *  - type "pellix.SuiteMessage.SetPellixBroadcastMode" (whole and exact) is a command to the
 *    library, not a message: nothing is sent, and every later message of this session that is
 *    sent at all (a dropped one stays dropped) goes to every application, without looking its
 *    destination up, until the broker next reports its endpoint list refreshed (on Linux it does
 *    whenever an application attaches or leaves). The library also works so by itself, until
 *    that report, when the broker was not ready at initializePellix, and when a message of type
 *    "pellix.SuiteMessage.mirt.RefreshEndpoints" arrives: it then asks the broker for a fresh
 *    endpoint list, and whatever is sent before the broker reports it refreshed (a reply from the
 *    message callback included) goes to everyone;
 *  - type "pellix.SuiteMessage.ShuttingDown" (whole and exact) is the other command: nothing is
 *    sent, and messages delivered from then on are no longer passed to the message callback;
 *  - a type that contains "ForwardMessageToService+" goes to the service "OSKR" with the part of
 *    the type after its first '+', in the name of the first attached endpoint of the application
 *    that appId and appVersion name, or in no application's name when none is attached. Without
 *    an "OSKR" attached, or in broadcast mode, it goes to everyone instead, in the same name: the
 *    application named takes it for its own and drops it, every other one (the sending host
 *    included) receives it;
 *  - appId "broadcast", in any letter case, goes to every application;
 *  - appId "" or "Tolvane_CoreExt" (exact) is dropped: nothing is sent;
 *  - any other appId goes to the attached endpoints of that application, of every version when
 *    appVersion is "" or of that version only; when none is attached (an unknown application, or
 *    a version that is not attached) the message is broadcast to everyone instead, and the log
 *    says "Could not get <appId> endpoint, broadcasting!".
 * sendMessage answers 0 in every one of these cases: a dropped message, a command and a broadcast
 * that replaced a missing destination cannot be told from a delivered one by the result. With a
 * log callback, a message that went out logs "SuiteMessage sent:" (level 10) and its destinations.
 *
 * Who sent a message. In the message callback appId and appVersion are those of the message's
 * source endpoint: the application that sent it; for a forward, the application it was
 * forwarded in the name of, or "" and "" when it went in no application's name. When the source's
 * app id is "INVALID" they are the sender from the message's header instead. A message whose
 * source is this application's own endpoint is never passed to the callback. On Linux the broker
 * writes the header itself, with the sender that the bus vouches for, and takes a source other
 * than the sender only where a forward produces one: the endpoint of an attached application on
 * a message to "OSKR" or to everyone; the default (empty) endpoint or an "INVALID" one on any
 * message. It drops any other message that names another application's endpoint as its source.
 *
 * Limits (Linux). The broker takes a message from sendMessage and may still refuse it; the call
 * has then answered 0 and logged "SuiteMessage sent:", and the refusal shows only as a level-40
 * line "Pellix error message recevied, Error type: <error>, Fault: <what and why>", logged soon
 * after on a broker thread:
 *  - PayloadTooLarge: a payload above 4 MiB (4 194 304 bytes as UTF-8) is not sent, never cut;
 *  - TooManyDestinations: a message to more than 1024 endpoints is not sent (a received message
 *    that names more is dropped unseen); a received body above 5 MiB is refused before it is
 *    read, with one PayloadTooLarge line;
 *  - SendQueueFull: at most 4 MiB of messages wait for the bus daemon, and at most 4 MiB are on
 *    their way to any one receiver that has not yet handed them on to its host (receivers grant
 *    credit as they deliver). A send that finds no room waits for it up to 5 s inside
 *    sendMessage, before it takes the session lock (a send from inside a callback waits in
 *    place), and then is not sent, or not to the destinations left;
 *  - EndPointGone: a destination that left between the lookup and the send gets nothing;
 *  - BusRefused: the bus refused the message, or the connection had closed.
 *
 * Log. Two bounds are deliberate, so that neither one message nor one fast writer can flood the
 * log: the trace of a message names at most 16 destinations and then logs "Target AppId: <n>
 * more not traced"; and the library's own log file is looked at under its lock (its size, and
 * whether it is still the file at its path) every 50 ms of line time and after every 32 KiB this
 * process wrote, so that with any number of writers it outgrows its limit by a few lines at most
 * and a file deleted or replaced is left within a few lines.
 */
#ifndef PELLIX_PELLIX_WRAPPER_H
#define PELLIX_PELLIX_WRAPPER_H

/* This library's version, "major.minor.patch"; the build takes its version from this line. */
#define PELLIX_WRAPPER_VERSION "4.6.0"

/* Self-contained in C11 and C++17 (u"..." literals need C11 or C++11). */
#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#ifndef _WIN32
#include <uchar.h> /* char16_t; Windows texts are wchar_t, from <stddef.h> */
#endif
#endif

#ifdef _WIN32
typedef wchar_t PellixChar;
#define PELLIX_CALL __cdecl
#if defined(PELLIX_BUILDING_WRAPPER)
#define PELLIX_EXPORT __declspec(dllexport)
#else
#define PELLIX_EXPORT
#endif
#else
typedef char16_t PellixChar;
#define PELLIX_CALL
#if defined(PELLIX_BUILDING_WRAPPER)
#define PELLIX_EXPORT __attribute__((visibility("default")))
#else
#define PELLIX_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A message crossing the boundary, in both directions. */
typedef struct HostMessage {
    const PellixChar* type;    /* message type; suite messages begin with "pellix.SuiteMessage." */
    const PellixChar* payload; /* payload, or the XML document that replaced a notification's JSON */
    const char* appId;         /* sending: destination id, "broadcast" (any case); receiving: sender */
    const char* appVersion;    /* sending: destination version, "" for any; receiving: sender's */
    bool broadcast;            /* receiving: true when the message named no destinations */
} HostMessage;

typedef int(PELLIX_CALL* HostLogCallback)(int level, const PellixChar* module,
                                          const PellixChar* category, const PellixChar* context1,
                                          const PellixChar* context2, const PellixChar* format, ...);
typedef int(PELLIX_CALL* HostMessageCallback)(HostMessage* message);

/* Connects as appId. logCallback and messageCallback may be null. 0 connected, 1 failed. */
PELLIX_EXPORT int PELLIX_CALL initializePellix(HostLogCallback logCallback, const char* appId,
                                               HostMessageCallback messageCallback);
/* Ends the session; always 0. A second call does nothing. */
PELLIX_EXPORT int PELLIX_CALL closePellix(void);
/* 0 handled (sent, broadcast, consumed as a command or dropped: see "Where a message goes"),
 * 1 not connected, or a null message. */
PELLIX_EXPORT int PELLIX_CALL sendMessage(HostMessage* message);
/* Length of the application's installation path without terminator; 0 when unknown. */
PELLIX_EXPORT uint32_t PELLIX_CALL getAppPathLen(const char* appId);
/* Copies at most *bufferSize - 1 characters of the path and a terminator into buffer. */
PELLIX_EXPORT void PELLIX_CALL getAppPath(const char* appId, PellixChar* buffer,
                                          const int* bufferSize);
/* Asks the controller to launch appId; option and parameters are passed through unchanged. */
PELLIX_EXPORT bool PELLIX_CALL launchApp(const char* appId, const bool* option,
                                         const char* parameters);
PELLIX_EXPORT bool PELLIX_CALL isAppRunning(const char* appId);
PELLIX_EXPORT bool PELLIX_CALL isAppInstalled(const char* appId);
/* The controller's process id for appId, 0 when unknown. */
PELLIX_EXPORT int PELLIX_CALL getProcessId(const char* appId);

#ifdef __cplusplus
}
#endif

#endif
