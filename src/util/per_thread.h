// A buffer or cache of the calling thread's own, made on first use and destroyed when the
// thread ends: thread_local, but for MinGW. There thread_local storage is emulated, and at a
// thread's end the emulation may free an object's storage before the object's destructor has
// run, which then frees what it holds a second time and corrupts the host's heap. So on MinGW the
// object lives on the heap, and a thread-specific key of the thread library destroys it.
#pragma once

#if defined(__MINGW32__)
#include <pthread.h>
#endif

namespace pellix {

// The calling thread's T for `Tag`: each tag names an object of its own, so that two users of
// one type do not share it. T must be default-constructible.
template <typename Tag, typename T>
T& perThread() {
#if defined(__MINGW32__)
    static const pthread_key_t key = [] {
        pthread_key_t made{};
        pthread_key_create(&made, [](void* object) { delete static_cast<T*>(object); });
        return made;
    }();
    if (void* object = pthread_getspecific(key)) return *static_cast<T*>(object);
    T* object = new T();
    pthread_setspecific(key, object);
    return *object;
#else
    thread_local T object;
    return object;
#endif
}

}  // namespace pellix
