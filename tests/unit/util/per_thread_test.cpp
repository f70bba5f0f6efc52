#include "util/per_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Counts its destructions, and whether each found its own storage as it was left: a storage
// freed before the destructor ran has been written over by the heap.
struct Probe {
    static constexpr unsigned kMark = 0xC0FFEE11u;
    static std::atomic<int> destroyed;
    static std::atomic<int> foundSpoilt;

    unsigned words[8];
    std::u16string held;

    Probe() {
        for (unsigned& word : words) word = kMark;
    }
    ~Probe() {
        for (unsigned word : words) {
            if (word != kMark) {
                foundSpoilt.fetch_add(1);
                break;
            }
        }
        destroyed.fetch_add(1);
    }
};
std::atomic<int> Probe::destroyed{0};
std::atomic<int> Probe::foundSpoilt{0};

TEST(PerThread, EachThreadsObjectIsDestroyedOnceWhenItEndsOnItsOwnIntactStorage) {
    constexpr int kThreads = 8;
    Probe::destroyed = 0;
    Probe::foundSpoilt = 0;
    for (int i = 0; i < kThreads; ++i) {
        std::thread([] {
            Probe& probe = pellix::perThread<Probe, Probe>();
            probe.held.assign(4096, u'x');  // something of the heap's to give back
            Probe& again = pellix::perThread<Probe, Probe>();
            EXPECT_EQ(&probe, &again) << "one object per thread";
        }).join();
    }
    EXPECT_EQ(Probe::destroyed.load(), kThreads);
    EXPECT_EQ(Probe::foundSpoilt.load(), 0);
}

TEST(PerThread, TagsOfOneTypeNameObjectsOfTheirOwn) {
    std::u16string& first = pellix::perThread<struct FirstTag, std::u16string>();
    std::u16string& second = pellix::perThread<struct SecondTag, std::u16string>();
    EXPECT_NE(&first, &second);
    std::u16string* otherThreads = nullptr;
    std::thread([&] { otherThreads = &pellix::perThread<struct FirstTag, std::u16string>(); }).join();
    EXPECT_NE(otherThreads, &first);
}

}  // namespace
