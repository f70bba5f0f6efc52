// The broker client libraries as a Microsoft-built caller sees them. This one file is compiled
// by clang in MSVC mode (freestanding: no system header), so that every call below follows the
// Microsoft C++ ABI: thiscall members, the libraries' vtable slots, return slots for classes
// returned by value. msvc_bridge.h is all the rest of the DLL sees.
//
// The DLL imports nothing from the libraries: they are loaded at connect, and every function is
// looked up by decorated name in a table of the forms its declaration may take (kFunctions). So
// the DLL loads, and its host starts, whatever the libraries are or whether they exist; a library
// of no known form is refused in one line.
//
// Rules kept here:
// - Each library call runs inside __try/__except: an exception raised in the library ends the
//   call, is reported, and never unwinds into code of the other compiler. Calls back into the
//   wrapper are not guarded: a fault there is the wrapper's or the host's, and goes on to the
//   process's handlers instead of leaving the MinGW frames (and their locks) behind.
// - Every member call goes through pxbCheckedCall, which compares the stack pointer before and
//   after: a function that pops other bytes than it was given refuses the session.
// - Memory the library owns (vftables, slots, data) is read only through noinline readers
//   called under a guard: clang's x86 __try protects calls, not the loads written in its body.
// - Message kinds are told apart by their type text, never by the libraries' type information.
// - What the library hands out (endpoint arrays, path texts) is copied and given back at once.
// - Object sizes are measured at connect; endpoint arrays are walked at the measured stride.
#include "msvc_bridge.h"

typedef __SIZE_TYPE__ size_t;
typedef unsigned int Word;
typedef wchar_t WideChar;

extern "C" {
__declspec(dllimport) void* __cdecl malloc(size_t size);
__declspec(dllimport) void __cdecl free(void* block);
__declspec(dllimport) size_t __cdecl strlen(const char* text);
__declspec(dllimport) int __cdecl strcmp(const char* a, const char* b);
__declspec(dllimport) void* __cdecl memset(void* to, int value, size_t size);
__declspec(dllimport) void* __cdecl memcpy(void* to, const void* from, size_t size);
__declspec(dllimport) int __cdecl _snprintf(char* buffer, size_t size, const char* format, ...);

__declspec(dllimport) void* __stdcall LoadLibraryExW(const WideChar* file, void* reserved,
                                                      unsigned long flags);
__declspec(dllimport) int __stdcall GetModuleHandleExW(unsigned long flags, const WideChar* name,
                                                       void** module);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(void* module, WideChar* path,
                                                                 unsigned long size);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) unsigned long __stdcall GetLastError(void);

// Pushes count words of args (args[0] last, so that it is the first argument), puts self in
// ECX, calls function, stores EAX in *result and gives back the stack pointer after the call
// minus before it: 0 when the callee popped exactly what was pushed.
int __cdecl pxbCheckedCall(const void* function, const void* self, const Word* args,
                           unsigned count, Word* result);
}

// The thunk keeps 32 bytes of slack above the arguments, so that a callee that pops more than it
// was given lands in it rather than in the saved registers; ESP is restored from EBX, which the
// callee preserves (as it does EBP, ESI and EDI).
asm(R"(
    .text
    .globl _pxbCheckedCall
    .p2align 4
_pxbCheckedCall:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    subl $32, %esp
    movl %esp, %ebx
    movl 20(%ebp), %ecx
    movl 16(%ebp), %esi
    testl %ecx, %ecx
    jz 2f
1:
    pushl -4(%esi,%ecx,4)
    decl %ecx
    jnz 1b
2:
    movl 12(%ebp), %ecx
    calll *8(%ebp)
    movl 24(%ebp), %edx
    movl %eax, (%edx)
    movl %esp, %eax
    subl %ebx, %eax
    movl %ebx, %esp
    addl $32, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl
)");

struct PxbMessage {
    void* message;
    int kind;
};

namespace {

// --- the sizes

// Probes construct into this much pattern-filled memory, so that a larger object shows.
constexpr size_t kProbeSpan = 8192;
// The largest objects the bridge accepts; the measured sizes are used below these.
constexpr size_t kEndPointBound = 256;
constexpr size_t kMessageBound = 4096;
// Windows maps nothing below 64 KiB: a smaller "pointer" is a flag or a count.
constexpr Word kLowestAddress = 0x10000;

size_t g_endPointSize;  // the stride of an endpoint array, measured at connect
size_t g_messageSize;   // what a SuiteMessage the bridge constructs needs, measured at connect

// --- the forms a function may take

// How a form is called. Forms with the same call shape share an adapter.
enum Adapter {
    kPlain,        // as declared: the arguments the bridge passes are the same for every form
    kCount,        // unsigned count()
    kSignedCount,  // int count(); a negative answer is 0
    kTextSized,    // bool Get(char*, count)
    kTextVoid,     // void Get(char*, count)
    kTextUnsized,  // void Get(char*): the buffer has the size that ...Size gave
    kByValue,      // EndPoint Get(): the return slot is the only stack argument
    kByReference,  // const EndPoint& Get(): copied from the library's object
    kArgReference, // Set(const EndPoint&)
    kArgValue,     // Set(EndPoint): the copy's bytes go on the stack, the callee destroys it
    kData,         // a variable: its address
};

struct Form {
    const char* suffix;  // the decorated name after the scope
    Adapter adapter;
    const char* shown;   // the declaration, for the log and the refusal
};

// Rows are tried in order; the first one the library exports wins. Only the first row of each
// list is what the declarations in the wrapper say; the others are guesses at what the
// libraries' headers may say where the interface leaves it open. Add a form as one row.
const Form kSizeForms[] = {
    {"QBEIXZ", kCount, "unsigned int () const"},
    {"QBEKXZ", kCount, "unsigned long () const"},   // guess
    {"QBEHXZ", kSignedCount, "int () const"},       // guess
    {"QAEIXZ", kCount, "unsigned int ()"},          // guess: no const
    {"QAEKXZ", kCount, "unsigned long ()"},         // guess
    {"QAEHXZ", kSignedCount, "int ()"},             // guess
};
const Form kTextForms[] = {
    {"QBE_NPADI@Z", kTextSized, "bool (char*, unsigned int) const"},
    {"QBEXPAD@Z", kTextUnsized, "void (char*) const"},              // guess
    {"QBE_NPADK@Z", kTextSized, "bool (char*, unsigned long) const"},  // guess
    {"QBE_NPADH@Z", kTextSized, "bool (char*, int) const"},         // guess
    {"QBEXPADI@Z", kTextVoid, "void (char*, unsigned int) const"},  // guess
    {"QAE_NPADI@Z", kTextSized, "bool (char*, unsigned int)"},      // guess: no const
    {"QAEXPAD@Z", kTextUnsized, "void (char*)"},                    // guess
    {"QAE_NPADK@Z", kTextSized, "bool (char*, unsigned long)"},     // guess
    {"QAE_NPADH@Z", kTextSized, "bool (char*, int)"},               // guess
};
const Form kDefaultConstructorForms[] = {{"QAE@XZ", kPlain, "()"}};
const Form kCopyConstructorForms[] = {
    {"QAE@ABV0123@@Z", kPlain, "(const EndPoint&)"},
};
const Form kDestructorForms[] = {
    {"QAE@XZ", kPlain, "()"},
    {"UAE@XZ", kPlain, "() virtual"},  // guess
};
const Form kVirtualDestructorForms[] = {
    {"UAE@XZ", kPlain, "() virtual"},
    {"QAE@XZ", kPlain, "()"},  // guess
};
const Form kEqualsForms[] = {
    {"QBE_NABV0123@@Z", kPlain, "bool (const EndPoint&) const"},
    {"QAE_NABV0123@@Z", kPlain, "bool (const EndPoint&)"},  // guess
};
const Form kSuiteConstructorForms[] = {{"QAE@PBD@Z", kPlain, "(const char*)"}};
const Form kSetPayloadForms[] = {{"QAEXPBD@Z", kPlain, "void (const char*)"}};
const Form kSetSourceForms[] = {
    {"QAEXABVEndPoint@234@@Z", kArgReference, "void (const EndPoint&)"},
    {"QAEXVEndPoint@234@@Z", kArgValue, "void (EndPoint)"},  // guess
};
const Form kGetSourceForms[] = {
    {"QBE?AVEndPoint@234@XZ", kByValue, "EndPoint () const"},
    {"QBEABVEndPoint@234@XZ", kByReference, "const EndPoint& () const"},  // guess
    {"QBE?BVEndPoint@234@XZ", kByValue, "const EndPoint () const"},       // guess
    {"QAE?AVEndPoint@234@XZ", kByValue, "EndPoint ()"},                   // guess
    {"QAEABVEndPoint@234@XZ", kByReference, "const EndPoint& ()"},        // guess
};
const Form kSetDestinationsForms[] = {
    {"QAEXPBVEndPoint@234@I@Z", kPlain, "void (const EndPoint*, unsigned int)"},
    {"QAEXPBVEndPoint@234@H@Z", kPlain, "void (const EndPoint*, int)"},            // guess
    {"QAEXPBVEndPoint@234@K@Z", kPlain, "void (const EndPoint*, unsigned long)"},  // guess
    {"QAEXPAVEndPoint@234@I@Z", kPlain, "void (EndPoint*, unsigned int)"},         // guess
};
const Form kGetDestinationsForms[] = {
    {"QBEXPAVEndPoint@234@@Z", kPlain, "void (EndPoint*) const"},
    {"QAEXPAVEndPoint@234@@Z", kPlain, "void (EndPoint*)"},  // guess
};
const Form kTypeForms[] = {
    {"2QBDB", kData, "const char* const"},  // also what const char[] decorates to
    {"2PBDB", kData, "const char*"},        // guess
};
// The statics: the error code as an enum of the namespace, of the class, or a plain int.
const Form kSetConfigForms[] = {
    {"SA?AW4PellixMessageErrorCode@234@PBD0@Z", kPlain, "PellixMessageErrorCode (const char*, const char*)"},
    {"SA?AW4PellixMessageErrorCode@1234@PBD0@Z", kPlain,
     "IPellixMessageDispatcher::PellixMessageErrorCode (const char*, const char*)"},  // guess
    {"SAHPBD0@Z", kPlain, "int (const char*, const char*)"},                            // guess
};
const Form kDispatcherInstanceForms[] = {
    {"SA?AW4PellixMessageErrorCode@234@PAPAV1234@@Z", kPlain,
     "PellixMessageErrorCode (IPellixMessageDispatcher**)"},
    {"SA?AW4PellixMessageErrorCode@1234@PAPAV1234@@Z", kPlain,
     "IPellixMessageDispatcher::PellixMessageErrorCode (IPellixMessageDispatcher**)"},  // guess
    {"SAHPAPAV1234@@Z", kPlain, "int (IPellixMessageDispatcher**)"},                    // guess
};
const Form kControllerInstanceForms[] = {
    {"SA?AW4PellixControlErrorCode@234@PAPAV1234@@Z", kPlain,
     "PellixControlErrorCode (IPellixController**)"},
    {"SA?AW4PellixControlErrorCode@1234@PAPAV1234@@Z", kPlain,
     "IPellixController::PellixControlErrorCode (IPellixController**)"},  // guess
    {"SAHPAPAV1234@@Z", kPlain, "int (IPellixController**)"},             // guess
};
const Form kReleaseInstanceForms[] = {{"SAXXZ", kPlain, "void ()"}};

enum LibraryId { kMessageLibrary, kControlLibrary, kLibraryCount };
const WideChar* const kLibraryFiles[kLibraryCount] = {L"PellixMessage5.dll", L"PellixControl.dll"};
const char* const kLibraryNames[kLibraryCount] = {"PellixMessage5.dll", "PellixControl.dll"};

enum FunctionId {
    kEndPointConstruct, kEndPointCopy, kEndPointDestroy, kEndPointEquals,
    kEndPointAppIdSize, kEndPointAppId, kEndPointAppVersionSize, kEndPointAppVersion,
    kMessageTypeSize, kMessageType, kMessageAppIdSize, kMessageAppId,
    kMessageAppVersionSize, kMessageAppVersion,
    kSuiteConstruct, kSuiteDestroy, kSuiteSetPayload, kSuitePayloadSize, kSuitePayload,
    kSuiteSetSource, kSuiteGetSource, kSuiteSetDestinations, kSuiteDestinationCount,
    kSuiteGetDestinations,
    kErrorErrorSize, kErrorError, kErrorFaultSize, kErrorFault, kErrorType,
    kDispatcherSetConfig, kDispatcherGetInstance, kDispatcherReleaseInstance,
    kControllerGetInstance, kControllerReleaseInstance,
    kFunctionCount
};

struct Function {
    LibraryId library;
    const char* scope;   // the class
    const char* member;  // "?0" and "?1" are the constructor and destructor, "?8" operator==
    const Form* forms;
    int formCount;
};

#define PXB_FORMS(list) list, static_cast<int>(sizeof list / sizeof list[0])
const Function kFunctions[kFunctionCount] = {
    {kMessageLibrary, "EndPoint", "?0", PXB_FORMS(kDefaultConstructorForms)},
    {kMessageLibrary, "EndPoint", "?0", PXB_FORMS(kCopyConstructorForms)},
    {kMessageLibrary, "EndPoint", "?1", PXB_FORMS(kDestructorForms)},
    {kMessageLibrary, "EndPoint", "?8", PXB_FORMS(kEqualsForms)},
    {kMessageLibrary, "EndPoint", "GetAppIdSize", PXB_FORMS(kSizeForms)},
    {kMessageLibrary, "EndPoint", "GetAppId", PXB_FORMS(kTextForms)},
    {kMessageLibrary, "EndPoint", "GetAppVersionSize", PXB_FORMS(kSizeForms)},
    {kMessageLibrary, "EndPoint", "GetAppVersion", PXB_FORMS(kTextForms)},
    {kMessageLibrary, "PellixMessage", "GetTypeSize", PXB_FORMS(kSizeForms)},
    {kMessageLibrary, "PellixMessage", "GetType", PXB_FORMS(kTextForms)},
    {kMessageLibrary, "PellixMessage", "GetAppIdSize", PXB_FORMS(kSizeForms)},
    {kMessageLibrary, "PellixMessage", "GetAppId", PXB_FORMS(kTextForms)},
    {kMessageLibrary, "PellixMessage", "GetAppVersionSize", PXB_FORMS(kSizeForms)},
    {kMessageLibrary, "PellixMessage", "GetAppVersion", PXB_FORMS(kTextForms)},
    {kMessageLibrary, "SuiteMessage", "?0", PXB_FORMS(kSuiteConstructorForms)},
    {kMessageLibrary, "SuiteMessage", "?1", PXB_FORMS(kVirtualDestructorForms)},
    {kMessageLibrary, "SuiteMessage", "SetPayload", PXB_FORMS(kSetPayloadForms)},
    {kMessageLibrary, "SuiteMessage", "GetPayloadSize", PXB_FORMS(kSizeForms)},
    {kMessageLibrary, "SuiteMessage", "GetPayload", PXB_FORMS(kTextForms)},
    {kMessageLibrary, "SuiteMessage", "SetSource", PXB_FORMS(kSetSourceForms)},
    {kMessageLibrary, "SuiteMessage", "GetSource", PXB_FORMS(kGetSourceForms)},
    {kMessageLibrary, "SuiteMessage", "SetDestinations", PXB_FORMS(kSetDestinationsForms)},
    {kMessageLibrary, "SuiteMessage", "GetDestinationCount", PXB_FORMS(kSizeForms)},
    {kMessageLibrary, "SuiteMessage", "GetDestinations", PXB_FORMS(kGetDestinationsForms)},
    {kMessageLibrary, "ErrorMessage", "GetErrorSize", PXB_FORMS(kSizeForms)},
    {kMessageLibrary, "ErrorMessage", "GetError", PXB_FORMS(kTextForms)},
    {kMessageLibrary, "ErrorMessage", "GetFaultSize", PXB_FORMS(kSizeForms)},
    {kMessageLibrary, "ErrorMessage", "GetFault", PXB_FORMS(kTextForms)},
    {kMessageLibrary, "ErrorMessage", "TYPE", PXB_FORMS(kTypeForms)},
    {kMessageLibrary, "IPellixMessageDispatcher", "SetConfig", PXB_FORMS(kSetConfigForms)},
    {kMessageLibrary, "IPellixMessageDispatcher", "GetInstance", PXB_FORMS(kDispatcherInstanceForms)},
    {kMessageLibrary, "IPellixMessageDispatcher", "ReleaseInstance", PXB_FORMS(kReleaseInstanceForms)},
    {kControlLibrary, "IPellixController", "GetInstance", PXB_FORMS(kControllerInstanceForms)},
    {kControlLibrary, "IPellixController", "ReleaseInstance", PXB_FORMS(kReleaseInstanceForms)},
};
#undef PXB_FORMS

struct Bound {
    void* address;
    const Form* form;
};

// --- the virtual slots, in the libraries' order, with the bytes each pops

struct Slot {
    const char* name;
    int index;
    Word pops;
};

const Slot kSend = {"IPellixMessageDispatcher::Send", 0, 4};
const Slot kAddMessageListener = {"IPellixMessageDispatcher::AddMessageListener", 1, 4};
const Slot kRemoveMessageListener = {"IPellixMessageDispatcher::RemoveMessageListener", 2, 4};
const Slot kAddErrorListener = {"IPellixMessageDispatcher::AddErrorListener", 3, 4};
const Slot kRemoveErrorListener = {"IPellixMessageDispatcher::RemoveErrorListener", 4, 4};
const Slot kAddRefreshCallback = {"IPellixMessageDispatcher::AddRefreshCallback", 5, 8};
const Slot kRemoveRefreshCallback = {"IPellixMessageDispatcher::RemoveRefreshCallback", 6, 8};
const Slot kRefreshEndPoints = {"IPellixMessageDispatcher::RefreshEndPoints", 7, 0};
const Slot kIsRefreshInProgress = {"IPellixMessageDispatcher::IsRefreshInProgress", 8, 0};
const Slot kGetOwnEndPoint = {"IPellixMessageDispatcher::GetOwnEndPoint", 9, 4};
const Slot kIsReady = {"IPellixMessageDispatcher::IsReady", 10, 0};
const Slot kGetEndPoints = {"IPellixMessageDispatcher::GetEndPoints", 11, 8};
const Slot kReleaseEndPoints = {"IPellixMessageDispatcher::ReleaseEndPoints", 12, 4};

const Slot kLaunchApp = {"IPellixController::LaunchApp", 0, 12};
const Slot kIsAppInstalled = {"IPellixController::IsAppInstalled", 1, 4};
const Slot kIsAppRunning = {"IPellixController::IsAppRunning", 2, 4};
const Slot kGetAppPath = {"IPellixController::GetAppPath", 3, 8};
const Slot kReleaseAppPath = {"IPellixController::ReleaseAppPath", 4, 4};
const Slot kGetProcessId = {"IPellixController::GetProcessId", 5, 4};

// --- state

Bound g_bound[kFunctionCount];
bool g_libraryBound[kLibraryCount];
void* g_modules[kLibraryCount];
void* volatile g_dispatcher;
void* volatile g_controller;
// Set when a library call popped other bytes than it was given: no further call is made.
volatile int g_refused;
PxbFaultReporter volatile g_reporter;
PxbProblemReporter volatile g_problemReporter;
PxbEvents g_events;
char g_problem[512];
char g_forms[4096];
char g_errorType[256];  // ErrorMessage::TYPE, copied at connect

int fault(const char* operation, unsigned long code) {
    PxbFaultReporter reporter = g_reporter;
    if (reporter != nullptr) reporter(operation, code);
    return PXB_FAULT;
}

// Records why the libraries are refused, and says it once through the problem reporter.
int refuse(const char* text) {
    size_t n = strlen(text);
    if (n >= sizeof g_problem) n = sizeof g_problem - 1;
    memcpy(g_problem, text, n);
    g_problem[n] = '\0';
    PxbProblemReporter reporter = g_problemReporter;
    if (reporter != nullptr) reporter(g_problem);
    return PXB_MISMATCH;
}

// --- guarded access to the library's memory

__declspec(noinline) Word loadWord(const void* at) {
    return *static_cast<const volatile Word*>(at);
}
__declspec(noinline) unsigned char loadByte(const void* at) {
    return *static_cast<const volatile unsigned char*>(at);
}

bool readWord(const void* at, Word* value) {
    __try {
        *value = loadWord(at);
    } __except (1) {
        return false;
    }
    return true;
}

bool readByte(const void* at, unsigned char* value) {
    __try {
        *value = loadByte(at);
    } __except (1) {
        return false;
    }
    return true;
}

// A printable NUL-terminated text of at most max - 1 bytes at `at`, copied into `into`.
bool readText(Word at, char* into, size_t max) {
    if (at < kLowestAddress) return false;
    for (size_t i = 0; i < max; ++i) {
        unsigned char c = 0;
        if (!readByte(reinterpret_cast<const void*>(at + i), &c)) return false;
        into[i] = static_cast<char>(c);
        if (c == '\0') return i > 0;
        if (c < 0x20 || c > 0x7e) return false;
    }
    return false;
}

// --- checked calls

template <typename T>
Word word(T* pointer) {
    return reinterpret_cast<Word>(pointer);
}
Word word(Word value) { return value; }
Word word(int value) { return static_cast<Word>(value); }

// function(self, words...) under the guard and the stack check.
int callWords(const char* operation, const void* function, const void* self, const Word* words,
              unsigned count, Word* result) {
    if (g_refused) return PXB_MISMATCH;
    if (function == nullptr) return PXB_NO_OBJECT;
    Word ignored = 0;
    if (result == nullptr) result = &ignored;
    int moved = 0;
    unsigned long code = 0;
    __try {
        moved = pxbCheckedCall(function, self, words, count, result);
    } __except (code = __exception_code(), 1) {
        return fault(operation, code);
    }
    if (moved == 0) return PXB_OK;
    g_refused = 1;
    char line[256];
    const int popped = static_cast<int>(count * 4) + moved;
    _snprintf(line, sizeof line - 1,
              "%s popped %d bytes of arguments where the wrapper passed %u; no further call is made",
              operation, popped, count * 4);
    line[sizeof line - 1] = '\0';
    return refuse(line);
}

template <typename... Args>
int call(const char* operation, const void* function, const void* self, Word* result,
         Args... args) {
    const Word words[] = {word(args)..., 0};
    return callWords(operation, function, self, words, sizeof...(Args), result);
}

// A virtual call through the object's vftable.
template <typename... Args>
int callSlot(const Slot& slot, const void* object, Word* result, Args... args) {
    if (object == nullptr) return PXB_NO_OBJECT;
    Word table = 0;
    Word function = 0;
    if (!readWord(object, &table) || table < kLowestAddress ||
        !readWord(reinterpret_cast<const void*>(table + 4 * slot.index), &function)) {
        return fault(slot.name, 0xC0000005u);
    }
    return call(slot.name, reinterpret_cast<const void*>(function), object, result, args...);
}

// "Class::Function", for the fault and refusal lines; made when the function is bound.
char g_names[kFunctionCount][80];

const char* nameOf(FunctionId id) { return g_names[id][0] != '\0' ? g_names[id] : kFunctions[id].member; }

void nameFunction(int id) {
    const Function& function = kFunctions[id];
    const char* member = function.member;
    const char* prefix = "";
    if (strcmp(member, "?0") == 0) {
        member = function.scope;
    } else if (strcmp(member, "?1") == 0) {
        member = function.scope;
        prefix = "~";
    } else if (strcmp(member, "?8") == 0) {
        member = "operator==";
    }
    _snprintf(g_names[id], sizeof g_names[id] - 1, "%s::%s%s", function.scope, prefix, member);
    g_names[id][sizeof g_names[id] - 1] = '\0';
}

// A non-virtual member of the bound form.
template <typename... Args>
int member(FunctionId id, const void* self, Word* result, Args... args) {
    return call(nameOf(id), g_bound[id].address, self, result, args...);
}

Adapter adapterOf(FunctionId id) { return g_bound[id].form->adapter; }

// --- binding

size_t append(char* into, size_t at, size_t size, const char* text) {
    while (*text != '\0' && at + 1 < size) into[at++] = *text++;
    into[at] = '\0';
    return at;
}

void decoratedName(const Function& function, const Form& form, char* name, size_t size) {
    size_t at = append(name, 0, size, "?");
    at = append(name, at, size, function.member);
    if (function.member[0] != '?') at = append(name, at, size, "@");
    at = append(name, at, size, function.scope);
    at = append(name, at, size, "@api5@pellix@tamsa@@");
    append(name, at, size, form.suffix);
}

// The library beside this DLL first (it need not be where the EXE is), then the usual search.
void* loadLibrary(LibraryId id) {
    void* self = nullptr;
    WideChar path[1024];
    const unsigned long kFromAddress = 0x4, kUnchangedCount = 0x2;
    const unsigned long kAlteredSearchPath = 0x8;
    if (GetModuleHandleExW(kFromAddress | kUnchangedCount,
                           reinterpret_cast<const WideChar*>(&pxb_set_fault_reporter), &self) != 0) {
        unsigned long length = GetModuleFileNameW(self, path, 1024);
        if (length > 0 && length < 1024) {
            while (length > 0 && path[length - 1] != L'\\' && path[length - 1] != L'/') --length;
            const WideChar* file = kLibraryFiles[id];
            size_t n = 0;
            while (file[n] != 0) ++n;
            if (length > 0 && length + n < 1024) {
                for (size_t i = 0; i <= n; ++i) path[length + i] = file[i];
                if (void* module = LoadLibraryExW(path, nullptr, kAlteredSearchPath)) return module;
            }
        }
    }
    return LoadLibraryExW(kLibraryFiles[id], nullptr, 0);
}

// TYPE as a pointer to the text or as the text itself: both decorate alike. The pointer form
// has a base relocation at the variable, the array form none; where the image has no
// relocation table, a word that points inside the image at a text is taken as a pointer.
bool hasRelocationAt(void* module, Word rva, bool* tableFound) {
    *tableFound = false;
    const unsigned char* base = static_cast<const unsigned char*>(module);
    Word header = 0, table = 0, tableSize = 0;
    if (!readWord(base + 0x3c, &header)) return false;
    const unsigned char* optional = base + header + 24;
    if (!readWord(optional + 136, &table) || !readWord(optional + 140, &tableSize)) return false;
    if (table == 0 || tableSize == 0) return false;
    *tableFound = true;
    Word at = 0;
    while (at + 8 <= tableSize) {
        Word page = 0, blockSize = 0;
        if (!readWord(base + table + at, &page) || !readWord(base + table + at + 4, &blockSize)) return false;
        if (blockSize < 8) return false;
        if (rva >= page && rva < page + 0x1000) {
            for (Word entry = 8; entry + 2 <= blockSize; entry += 2) {
                unsigned char low = 0, high = 0;
                if (!readByte(base + table + at + entry, &low) ||
                    !readByte(base + table + at + entry + 1, &high)) {
                    return false;
                }
                const Word value = low | (static_cast<Word>(high) << 8);
                if ((value >> 12) == 3 && page + (value & 0xfff) == rva) return true;
            }
        }
        at += blockSize;
    }
    return false;
}

bool imageSize(void* module, Word* size) {
    const unsigned char* base = static_cast<const unsigned char*>(module);
    Word header = 0;
    return readWord(base + 0x3c, &header) && readWord(base + header + 24 + 56, size);
}

int bindErrorType() {
    const Word address = reinterpret_cast<Word>(g_bound[kErrorType].address);
    void* module = g_modules[kMessageLibrary];
    Word first = 0, size = 0;
    if (!readWord(g_bound[kErrorType].address, &first) || !imageSize(module, &size)) {
        return refuse("PellixMessage5.dll: ErrorMessage::TYPE cannot be read");
    }
    const Word base = reinterpret_cast<Word>(module);
    bool tableFound = false;
    const bool relocated = hasRelocationAt(module, address - base, &tableFound);
    const bool pointsInside = first >= base && first < base + size;
    bool pointer = tableFound ? relocated : pointsInside;
    if (pointer && readText(first, g_errorType, sizeof g_errorType)) return PXB_OK;
    if (!pointer && readText(address, g_errorType, sizeof g_errorType)) return PXB_OK;
    g_errorType[0] = '\0';
    return refuse("PellixMessage5.dll: ErrorMessage::TYPE is neither a text nor a pointer to one");
}

// Each connect asks for a library more than once: a refusal is said once per connect.
bool g_refusalSaid[kLibraryCount];

int bindLibraryOnce(LibraryId library);

// Loads one library and resolves its functions; PXB_MISMATCH with the refusal when one is
// missing.
int bindLibrary(LibraryId library) {
    if (g_libraryBound[library]) return PXB_OK;
    if (g_refusalSaid[library]) return PXB_MISMATCH;
    const int status = bindLibraryOnce(library);
    if (status != PXB_OK) g_refusalSaid[library] = true;
    return status;
}

int bindLibraryOnce(LibraryId library) {
    if (g_modules[library] == nullptr) g_modules[library] = loadLibrary(library);
    char line[512];
    if (g_modules[library] == nullptr) {
        _snprintf(line, sizeof line - 1, "%s cannot be loaded (error %lu)", kLibraryNames[library],
                  GetLastError());
        line[sizeof line - 1] = '\0';
        return refuse(line);
    }
    for (int id = 0; id < kFunctionCount; ++id) {
        const Function& function = kFunctions[id];
        if (function.library != library) continue;
        nameFunction(id);
        g_bound[id] = Bound{nullptr, nullptr};
        for (int i = 0; i < function.formCount; ++i) {
            char name[256];
            decoratedName(function, function.forms[i], name, sizeof name);
            if (void* address = GetProcAddress(g_modules[library], name)) {
                g_bound[id] = Bound{address, &function.forms[i]};
                break;
            }
        }
        if (g_bound[id].address != nullptr) continue;
        size_t at = 0;
        at = append(line, at, sizeof line, kLibraryNames[library]);
        at = append(line, at, sizeof line, " has no ");
        at = append(line, at, sizeof line, g_names[id]);
        at = append(line, at, sizeof line, " of the forms");
        for (int i = 0; i < function.formCount; ++i) {
            at = append(line, at, sizeof line, i == 0 ? " " : " | ");
            at = append(line, at, sizeof line, function.forms[i].shown);
        }
        return refuse(line);
    }
    if (library == kMessageLibrary && bindErrorType() != PXB_OK) return PXB_MISMATCH;
    g_libraryBound[library] = true;
    return PXB_OK;
}

// The forms chosen where the first row was not, one text for the log.
void describeForms() {
    size_t at = append(g_forms, 0, sizeof g_forms, "");
    for (int id = 0; id < kFunctionCount; ++id) {
        const Bound& bound = g_bound[id];
        if (bound.form == nullptr) continue;
        if (at > 0) at = append(g_forms, at, sizeof g_forms, "; ");
        at = append(g_forms, at, sizeof g_forms, g_names[id]);
        at = append(g_forms, at, sizeof g_forms, " ");
        at = append(g_forms, at, sizeof g_forms, bound.form->shown);
    }
}

// --- texts

// A text read through a Size/Get pair of the bound forms, handed to sink. A Get that fails gives "".
int readPair(FunctionId sizeId, FunctionId getId, const void* object, bool dropLastByte,
             PxbTextSink sink, void* context) {
    Word answer = 0;
    if (member(sizeId, object, &answer) != PXB_OK) return PXB_FAULT;
    size_t size = answer;
    if (adapterOf(sizeId) == kSignedCount && static_cast<int>(answer) < 0) size = 0;
    char small[256];
    char* buffer = size + 1 <= sizeof small ? small : static_cast<char*>(malloc(size + 1));
    if (buffer == nullptr) return PXB_FAULT;
    bool got = false;
    if (size > 0) {
        memset(buffer, 0, size + 1);
        Word result = 0;
        int status = PXB_OK;
        switch (adapterOf(getId)) {
            case kTextSized:
                status = member(getId, object, &result, buffer, static_cast<Word>(size));
                got = (result & 0xff) != 0;
                break;
            case kTextVoid:
                status = member(getId, object, &result, buffer, static_cast<Word>(size));
                got = true;
                break;
            default:
                status = member(getId, object, &result, buffer);
                got = true;
                break;
        }
        if (status != PXB_OK) {
            if (buffer != small) free(buffer);
            return PXB_FAULT;
        }
    }
    size_t length = 0;
    if (got) {
        // The text up to its NUL; a payload is the first size minus 1 bytes as they come.
        const size_t limit = size > 0 ? size - 1 : 0;
        if (dropLastByte) {
            length = limit;
        } else {
            while (length < limit && buffer[length] != '\0') ++length;
        }
    }
    sink(context, got ? buffer : "", length);
    if (buffer != small) free(buffer);
    return PXB_OK;
}

// --- endpoints in the bridge's memory

PxbEndPoint* newEndPointMemory() {
    return static_cast<PxbEndPoint*>(malloc(g_endPointSize > 0 ? g_endPointSize : 4));
}

// A copy of the library's endpoint in memory of the bridge's own.
PxbEndPoint* copyOf(const void* endpoint) {
    PxbEndPoint* copy = newEndPointMemory();
    if (copy == nullptr) return nullptr;
    if (member(kEndPointCopy, copy, nullptr, endpoint) != PXB_OK) {
        free(copy);
        return nullptr;
    }
    return copy;
}

void destroyEndPoint(void* endpoint) { member(kEndPointDestroy, endpoint, nullptr); }

// Hands an endpoint copy with its texts to sink.
int handOver(PxbEndPoint* copy, PxbEndPointSink sink, void* context) {
    struct Texts {
        char* appId = nullptr;
        char* appVersion = nullptr;
        static void __cdecl keep(void* into, const char* text, size_t length) {
            char** slot = static_cast<char**>(into);
            *slot = static_cast<char*>(malloc(length + 1));
            if (*slot == nullptr) return;
            memcpy(*slot, text, length);
            (*slot)[length] = '\0';
        }
    } texts;
    int status = readPair(kEndPointAppIdSize, kEndPointAppId, copy, false, &Texts::keep, &texts.appId);
    if (status == PXB_OK) {
        status = readPair(kEndPointAppVersionSize, kEndPointAppVersion, copy, false, &Texts::keep,
                          &texts.appVersion);
    }
    if (status == PXB_OK && texts.appId != nullptr && texts.appVersion != nullptr) {
        sink(context, copy, texts.appId, strlen(texts.appId), texts.appVersion,
             strlen(texts.appVersion));
    } else {
        pxb_endpoint_free(copy);
        if (status == PXB_OK) status = PXB_FAULT;
    }
    free(texts.appId);
    free(texts.appVersion);
    return status;
}

// --- the size probes

// The offset after the highest byte that constructing into pattern-filled memory changed,
// found with two patterns so that a byte the object writes with a pattern's value still shows.
template <typename Construct>
int probe(unsigned char* span, Construct construct, FunctionId destroy, size_t* extent) {
    *extent = 0;
    const unsigned char patterns[] = {0xA5, 0x5A};
    for (unsigned char pattern : patterns) {
        memset(span, pattern, kProbeSpan);
        if (construct(span) != PXB_OK) return PXB_FAULT;
        size_t highest = kProbeSpan;
        while (highest > 0 && span[highest - 1] == pattern) --highest;
        if (highest > *extent) *extent = highest;
        if (member(destroy, span, nullptr) != PXB_OK) return PXB_FAULT;
    }
    return PXB_OK;
}

size_t roundedToWord(size_t size) { return (size + 3) & ~static_cast<size_t>(3); }

// Measures a constructed message and endpoint (also one the dispatcher hands out by value)
// before the dispatcher is used, and exercises every slot shape once: a slot that pops other
// bytes than the bridge passes refuses the session here, before it goes live.
int measure(const void* dispatcher) {
    unsigned char* span = static_cast<unsigned char*>(malloc(kProbeSpan));
    if (span == nullptr) return PXB_FAULT;
    size_t message = 0, endpoint = 0, handedOut = 0;
    int status = probe(
        span,
        [](unsigned char* at) {
            return member(kSuiteConstruct, at, nullptr, "pellix.SuiteMessage.SizeProbe");
        },
        kSuiteDestroy, &message);
    if (status == PXB_OK) {
        status = probe(span, [](unsigned char* at) { return member(kEndPointConstruct, at, nullptr); },
                       kEndPointDestroy, &endpoint);
    }
    if (status == PXB_OK) {
        status = probe(
            span,
            [dispatcher](unsigned char* at) { return callSlot(kGetOwnEndPoint, dispatcher, nullptr, at); },
            kEndPointDestroy, &handedOut);
        if (handedOut > endpoint) endpoint = handedOut;
    }
    free(span);
    if (status == PXB_MISMATCH) return status;
    if (status != PXB_OK) return refuse("the size probe of the broker library's objects raised an exception");
    char line[256];
    if (message > kMessageBound) {
        _snprintf(line, sizeof line - 1,
                  "a SuiteMessage of the broker library takes %u bytes, more than the %u bytes "
                  "the wrapper allows for one",
                  static_cast<unsigned>(message), static_cast<unsigned>(kMessageBound));
        line[sizeof line - 1] = '\0';
        return refuse(line);
    }
    if (endpoint == 0 || endpoint > kEndPointBound) {
        _snprintf(line, sizeof line - 1,
                  "an EndPoint of the broker library takes %u bytes, outside the 1 to %u bytes "
                  "the wrapper allows for one",
                  static_cast<unsigned>(endpoint), static_cast<unsigned>(kEndPointBound));
        line[sizeof line - 1] = '\0';
        return refuse(line);
    }
    g_messageSize = roundedToWord(message) + 16;
    g_endPointSize = roundedToWord(endpoint);

    // The remaining shapes: no argument, two, and a list given back.
    Word answer = 0;
    status = callSlot(kIsRefreshInProgress, dispatcher, &answer);
    void* list = nullptr;
    Word count = 0;
    if (status == PXB_OK) status = callSlot(kGetEndPoints, dispatcher, nullptr, &list, &count);
    if (status == PXB_OK && list != nullptr) status = callSlot(kReleaseEndPoints, dispatcher, nullptr, list);
    return status;
}

// --- the listener table handed to the library

// Both slots take one word and pop it: slot 0 is OnMessage where the library's listener
// interface has no virtual destructor, slot 1 where its scalar deleting destructor comes first.
// A destructor is called with a small flag, never with a message: it frees nothing and answers
// the object, as that destructor does.
void passOn(void(__cdecl* event)(void*, const PxbMessage*), void* message);

class Listener {
public:
    explicit constexpr Listener(bool errors) : errors_(errors) {}
    virtual void* first(void* argument) { return take(argument); }
    virtual void* second(void* argument) { return take(argument); }

private:
    void* take(void* argument) {
        if (reinterpret_cast<Word>(argument) < kLowestAddress) return this;
        passOn(errors_ ? g_events.onErrorMessage : g_events.onMessage, argument);
        return nullptr;
    }
    bool errors_;
};

constinit Listener g_messageListener(false);
constinit Listener g_errorListener(true);

// The message passes to the wrapper unguarded: see the rules at the top.
void passOn(void(__cdecl* event)(void*, const PxbMessage*), void* message) {
    if (event == nullptr || message == nullptr) return;
    PxbMessage delivered{message, PXB_OTHER_MESSAGE};
    delivered.kind = pxb_message_kind(&delivered);
    event(g_events.context, &delivered);
}

void __cdecl onEndPointsRefreshed() {
    void(__cdecl * event)(void*) = g_events.onRefreshed;
    if (event != nullptr) event(g_events.context);
}

// The dispatcher, or null once the session is refused.
const void* dispatcherOrNull() { return g_refused ? nullptr : g_dispatcher; }
const void* controllerOrNull() { return g_refused ? nullptr : g_controller; }

// A question to the controller answered yes or no, in the low byte of the answer: no unless the
// call completed.
template <typename... Args>
int askController(const Slot& slot, int* yes, Args... args) {
    Word result = 0;
    const int status = callSlot(slot, controllerOrNull(), &result, args...);
    *yes = status == PXB_OK && (result & 0xff) != 0;
    return status;
}

// A library's static ReleaseInstance: no object while the library is not bound; a fault is
// reported under `name`.
int releaseInstance(LibraryId library, FunctionId release, const char* name) {
    if (!g_libraryBound[library]) return PXB_NO_OBJECT;
    auto function = reinterpret_cast<void(__cdecl*)()>(g_bound[release].address);
    unsigned long exception = 0;
    __try {
        function();
    } __except (exception = __exception_code(), 1) {
        return fault(name, exception);
    }
    return PXB_OK;
}

}  // namespace

extern "C" {

void __cdecl pxb_set_fault_reporter(PxbFaultReporter reporter) { g_reporter = reporter; }
void __cdecl pxb_set_problem_reporter(PxbProblemReporter reporter) { g_problemReporter = reporter; }

void __cdecl pxb_bound_forms(PxbTextSink sink, void* context) {
    sink(context, g_forms, strlen(g_forms));
}

// --- the application controller

int __cdecl pxb_controller_obtain(int* code, int* obtained) {
    *code = 0;
    *obtained = 0;
    // The first step of a connect: a library refused before is tried, and named, again.
    for (bool& said : g_refusalSaid) said = false;
    if (bindLibrary(kControlLibrary) != PXB_OK) return PXB_MISMATCH;
    void* controller = nullptr;
    Word result = 0;
    auto function = reinterpret_cast<Word(__cdecl*)(void**)>(g_bound[kControllerGetInstance].address);
    unsigned long exception = 0;
    __try {
        result = function(&controller);
    } __except (exception = __exception_code(), 1) {
        return fault("IPellixController::GetInstance", exception);
    }
    *code = static_cast<int>(result);
    *obtained = controller != nullptr;
    g_controller = controller;
    return PXB_OK;
}

int __cdecl pxb_controller_release(void) {
    g_controller = nullptr;
    return releaseInstance(kControlLibrary, kControllerReleaseInstance, "IPellixController::ReleaseInstance");
}

int __cdecl pxb_launch_app(const char* appId, int option, const char* parameters, int* answer) {
    return askController(kLaunchApp, answer, appId, option != 0 ? 1 : 0, parameters);
}

int __cdecl pxb_is_app_installed(const char* appId, int* answer) {
    return askController(kIsAppInstalled, answer, appId);
}

int __cdecl pxb_is_app_running(const char* appId, int* answer) {
    return askController(kIsAppRunning, answer, appId);
}

int __cdecl pxb_app_path(const char* appId, int* found, PxbTextSink sink, void* context) {
    *found = 0;
    const void* controller = controllerOrNull();
    char* path = nullptr;
    Word answer = 0;
    const int status = callSlot(kGetAppPath, controller, &answer, appId, &path);
    if (status != PXB_OK) return status;
    if ((answer & 0xff) != 0) {
        *found = 1;
        sink(context, path == nullptr ? "" : path, path == nullptr ? 0 : strlen(path));
    }
    // A text handed out with a false answer goes back as well.
    if (path == nullptr) return PXB_OK;
    return callSlot(kReleaseAppPath, controller, nullptr, path);
}

int __cdecl pxb_process_id(const char* appId, int* answer) {
    Word result = 0;
    const int status = callSlot(kGetProcessId, controllerOrNull(), &result, appId);
    *answer = status == PXB_OK ? static_cast<int>(result) : 0;
    return status;
}

// --- the message dispatcher

int __cdecl pxb_set_config(const char* appId, const char* appVersion, int* code) {
    *code = 0;
    if (bindLibrary(kMessageLibrary) != PXB_OK) return PXB_MISMATCH;
    auto function = reinterpret_cast<Word(__cdecl*)(const char*, const char*)>(
        g_bound[kDispatcherSetConfig].address);
    Word result = 0;
    unsigned long exception = 0;
    __try {
        result = function(appId, appVersion);
    } __except (exception = __exception_code(), 1) {
        return fault("IPellixMessageDispatcher::SetConfig", exception);
    }
    *code = static_cast<int>(result);
    return PXB_OK;
}

int __cdecl pxb_dispatcher_obtain(int* code, int* obtained) {
    *obtained = 0;
    *code = 0;
    g_problem[0] = '\0';
    if (bindLibrary(kMessageLibrary) != PXB_OK) return PXB_MISMATCH;
    if (g_refused) return PXB_MISMATCH;
    describeForms();
    void* dispatcher = nullptr;
    Word result = 0;
    auto function = reinterpret_cast<Word(__cdecl*)(void**)>(g_bound[kDispatcherGetInstance].address);
    unsigned long exception = 0;
    __try {
        result = function(&dispatcher);
    } __except (exception = __exception_code(), 1) {
        return fault("IPellixMessageDispatcher::GetInstance", exception);
    }
    *code = static_cast<int>(result);
    if (dispatcher != nullptr) {
        const int status = measure(dispatcher);
        if (status != PXB_OK) {
            auto release = reinterpret_cast<void(__cdecl*)()>(g_bound[kDispatcherReleaseInstance].address);
            __try {
                release();
            } __except (exception = __exception_code(), 1) {
                fault("IPellixMessageDispatcher::ReleaseInstance", exception);
            }
            return status == PXB_MISMATCH ? status : PXB_FAULT;
        }
    }
    g_dispatcher = dispatcher;
    *obtained = dispatcher != nullptr;
    return PXB_OK;
}

void __cdecl pxb_last_problem(PxbTextSink sink, void* context) {
    sink(context, g_problem, strlen(g_problem));
}

int __cdecl pxb_attach(const PxbEvents* events) {
    const void* dispatcher = dispatcherOrNull();
    if (dispatcher == nullptr) return PXB_NO_OBJECT;
    g_events = *events;
    int status = callSlot(kAddMessageListener, dispatcher, nullptr, &g_messageListener);
    if (status == PXB_OK) status = callSlot(kAddErrorListener, dispatcher, nullptr, &g_errorListener);
    if (status == PXB_OK) {
        status = callSlot(kAddRefreshCallback, dispatcher, nullptr,
                          reinterpret_cast<void*>(&onEndPointsRefreshed), static_cast<void*>(nullptr));
    }
    return status;
}

int __cdecl pxb_detach(void) {
    const void* dispatcher = dispatcherOrNull();
    if (dispatcher == nullptr) return PXB_NO_OBJECT;
    int status = callSlot(kRemoveMessageListener, dispatcher, nullptr, &g_messageListener);
    if (callSlot(kRemoveErrorListener, dispatcher, nullptr, &g_errorListener) != PXB_OK) status = PXB_FAULT;
    if (callSlot(kRemoveRefreshCallback, dispatcher, nullptr,
                 reinterpret_cast<void*>(&onEndPointsRefreshed), static_cast<void*>(nullptr)) != PXB_OK) {
        status = PXB_FAULT;
    }
    return status;
}

int __cdecl pxb_dispatcher_release(void) {
    g_dispatcher = nullptr;
    return releaseInstance(kMessageLibrary, kDispatcherReleaseInstance,
                           "IPellixMessageDispatcher::ReleaseInstance");
}

int __cdecl pxb_is_ready(int* answer) {
    Word result = 0;
    const int status = callSlot(kIsReady, dispatcherOrNull(), &result);
    *answer = status == PXB_OK && (result & 0xff) != 0;
    return status;
}

int __cdecl pxb_refresh_endpoints(void) {
    return callSlot(kRefreshEndPoints, dispatcherOrNull(), nullptr);
}

int __cdecl pxb_own_endpoint(PxbEndPointSink sink, void* context) {
    const void* dispatcher = dispatcherOrNull();
    if (dispatcher == nullptr) return PXB_NO_OBJECT;
    PxbEndPoint* copy = newEndPointMemory();
    if (copy == nullptr) return PXB_FAULT;
    // The library constructs its answer straight into the copy (the return slot).
    const int status = callSlot(kGetOwnEndPoint, dispatcher, nullptr, copy);
    if (status != PXB_OK) {
        free(copy);
        return status;
    }
    return handOver(copy, sink, context);
}

int __cdecl pxb_endpoints(PxbEndPointSink sink, void* context) {
    const void* dispatcher = dispatcherOrNull();
    if (dispatcher == nullptr) return PXB_NO_OBJECT;
    unsigned char* list = nullptr;
    Word count = 0;
    int status = callSlot(kGetEndPoints, dispatcher, nullptr, &list, &count);
    if (status != PXB_OK) return status;
    if (count == 0 || list == nullptr) return PXB_OK;
    // Copied first and given back at once; the copies go to sink afterwards.
    PxbEndPoint** copies = static_cast<PxbEndPoint**>(malloc(count * sizeof(PxbEndPoint*)));
    if (copies == nullptr) status = PXB_FAULT;
    for (Word i = 0; copies != nullptr && i < count; ++i) {
        copies[i] = copyOf(list + i * g_endPointSize);
        if (copies[i] == nullptr) status = PXB_FAULT;
    }
    if (callSlot(kReleaseEndPoints, dispatcher, nullptr, list) != PXB_OK) status = PXB_FAULT;
    for (Word i = 0; copies != nullptr && i < count; ++i) {
        if (copies[i] == nullptr) continue;
        if (handOver(copies[i], sink, context) != PXB_OK) status = PXB_FAULT;
    }
    free(copies);
    return status;
}

int __cdecl pxb_send(const char* type, const char* payload, const PxbEndPoint* source,
                     const PxbEndPoint* const* destinations, size_t count) {
    const void* dispatcher = dispatcherOrNull();
    if (dispatcher == nullptr) return PXB_NO_OBJECT;
    unsigned char* message = static_cast<unsigned char*>(malloc(g_messageSize));
    if (message == nullptr) return PXB_FAULT;
    if (member(kSuiteConstruct, message, nullptr, type) != PXB_OK) {
        free(message);
        return PXB_FAULT;
    }
    int status = PXB_OK;
    // A message without a source carries a default endpoint as its source.
    PxbEndPoint* defaultSource = nullptr;
    if (source == nullptr) {
        defaultSource = newEndPointMemory();
        if (defaultSource == nullptr || member(kEndPointConstruct, defaultSource, nullptr) != PXB_OK) {
            free(defaultSource);
            defaultSource = nullptr;
            status = PXB_FAULT;
        }
        source = defaultSource;
    }
    if (status == PXB_OK) {
        if (adapterOf(kSuiteSetSource) == kArgValue) {
            // The callee owns and destroys the copy it is given on the stack.
            Word* words = static_cast<Word*>(malloc(g_endPointSize));
            status = words == nullptr ? PXB_FAULT : member(kEndPointCopy, words, nullptr, source);
            if (status == PXB_OK) {
                status = callWords(nameOf(kSuiteSetSource), g_bound[kSuiteSetSource].address, message,
                                   words, static_cast<unsigned>(g_endPointSize / 4), nullptr);
            }
            free(words);
        } else {
            status = member(kSuiteSetSource, message, nullptr, source);
        }
    }
    if (status == PXB_OK) status = member(kSuiteSetPayload, message, nullptr, payload);

    // The destinations as one array of the library's endpoints, at the measured stride.
    unsigned char* array = nullptr;
    size_t made = 0;
    if (status == PXB_OK && count > 0) {
        array = static_cast<unsigned char*>(malloc(count * g_endPointSize));
        if (array == nullptr) status = PXB_FAULT;
        for (; status == PXB_OK && made < count; ++made) {
            if (member(kEndPointCopy, array + made * g_endPointSize, nullptr, destinations[made]) != PXB_OK) {
                status = PXB_FAULT;
                break;
            }
        }
        if (status == PXB_OK) {
            status = member(kSuiteSetDestinations, message, nullptr, array, static_cast<Word>(count));
        }
    }
    if (status == PXB_OK) status = callSlot(kSend, dispatcher, nullptr, message);

    for (size_t i = 0; i < made; ++i) destroyEndPoint(array + i * g_endPointSize);
    free(array);
    if (defaultSource != nullptr) pxb_endpoint_free(defaultSource);
    if (member(kSuiteDestroy, message, nullptr) != PXB_OK && status == PXB_OK) status = PXB_FAULT;
    free(message);
    return status;
}

// --- endpoints

int __cdecl pxb_endpoint_equals(const PxbEndPoint* a, const PxbEndPoint* b, int* equal) {
    Word result = 0;
    const int status = member(kEndPointEquals, a, &result, b);
    *equal = status == PXB_OK && (result & 0xff) != 0;
    return status;
}

void __cdecl pxb_endpoint_free(PxbEndPoint* endpoint) {
    if (endpoint == nullptr) return;
    destroyEndPoint(endpoint);
    free(endpoint);
}

// --- delivered messages

int __cdecl pxb_message_kind(const PxbMessage* delivered) {
    struct Compare {
        bool same = false;
        static void __cdecl sink(void* context, const char* text, size_t length) {
            Compare* self = static_cast<Compare*>(context);
            self->same = g_errorType[0] != '\0' && strlen(g_errorType) == length &&
                         strcmp(g_errorType, text) == 0;
        }
    } compare;
    if (readPair(kMessageTypeSize, kMessageType, delivered->message, false, &Compare::sink, &compare) != PXB_OK) {
        return PXB_OTHER_MESSAGE;
    }
    return compare.same ? PXB_ERROR_MESSAGE : PXB_SUITE_MESSAGE;
}

int __cdecl pxb_message_text(const PxbMessage* delivered, int which, PxbTextSink sink,
                             void* context) {
    const void* message = delivered->message;
    const bool isSuite = delivered->kind == PXB_SUITE_MESSAGE;
    const bool isError = delivered->kind == PXB_ERROR_MESSAGE;
    switch (which) {
        case PXB_TYPE:
            return readPair(kMessageTypeSize, kMessageType, message, false, sink, context);
        case PXB_HEADER_APP_ID:
            return readPair(kMessageAppIdSize, kMessageAppId, message, false, sink, context);
        case PXB_HEADER_APP_VERSION:
            return readPair(kMessageAppVersionSize, kMessageAppVersion, message, false, sink, context);
        case PXB_PAYLOAD:
            if (!isSuite) break;
            return readPair(kSuitePayloadSize, kSuitePayload, message, true, sink, context);
        case PXB_ERROR:
            if (!isError) break;
            return readPair(kErrorErrorSize, kErrorError, message, false, sink, context);
        case PXB_FAULT_TEXT:
            if (!isError) break;
            return readPair(kErrorFaultSize, kErrorFault, message, false, sink, context);
        default:
            break;
    }
    sink(context, "", 0);
    return PXB_OK;
}

int __cdecl pxb_message_source(const PxbMessage* delivered, PxbEndPointSink sink, void* context) {
    if (delivered->kind != PXB_SUITE_MESSAGE) return PXB_NO_OBJECT;
    PxbEndPoint* copy = nullptr;
    if (adapterOf(kSuiteGetSource) == kByReference) {
        Word held = 0;
        if (member(kSuiteGetSource, delivered->message, &held) != PXB_OK) return PXB_FAULT;
        if (held < kLowestAddress) return PXB_FAULT;
        copy = copyOf(reinterpret_cast<const void*>(held));
        if (copy == nullptr) return PXB_FAULT;
    } else {
        copy = newEndPointMemory();
        if (copy == nullptr) return PXB_FAULT;
        if (member(kSuiteGetSource, delivered->message, nullptr, copy) != PXB_OK) {
            free(copy);
            return PXB_FAULT;
        }
    }
    return handOver(copy, sink, context);
}

int __cdecl pxb_message_destination_count(const PxbMessage* delivered, size_t* count) {
    *count = 0;
    if (delivered->kind != PXB_SUITE_MESSAGE) return PXB_OK;
    Word answer = 0;
    const int status = member(kSuiteDestinationCount, delivered->message, &answer);
    if (status != PXB_OK) return status;
    if (adapterOf(kSuiteDestinationCount) == kSignedCount && static_cast<int>(answer) < 0) answer = 0;
    *count = answer;
    return PXB_OK;
}

int __cdecl pxb_message_destination_app_ids(const PxbMessage* delivered, size_t max,
                                            PxbTextSink sink, void* context) {
    size_t count = 0;
    if (pxb_message_destination_count(delivered, &count) != PXB_OK) return PXB_FAULT;
    if (count == 0 || max == 0) return PXB_OK;
    unsigned char* array = static_cast<unsigned char*>(malloc(count * g_endPointSize));
    if (array == nullptr) return PXB_FAULT;
    size_t made = 0;
    int status = PXB_OK;
    for (; made < count; ++made) {
        if (member(kEndPointConstruct, array + made * g_endPointSize, nullptr) != PXB_OK) {
            status = PXB_FAULT;
            break;
        }
    }
    if (status == PXB_OK) status = member(kSuiteGetDestinations, delivered->message, nullptr, array);
    for (size_t i = 0; status == PXB_OK && i < count && i < max; ++i) {
        status = readPair(kEndPointAppIdSize, kEndPointAppId, array + i * g_endPointSize, false, sink,
                          context);
    }
    for (size_t i = 0; i < made; ++i) destroyEndPoint(array + i * g_endPointSize);
    free(array);
    return status;
}

}  // extern "C"
