// convertPayload (UTF-16 JSON in, UTF-16 XML out) against JsonCpp's parse of the same payload
// alone, measured in one run. The sides are measured interleaved: each repetition times a batch
// of parses, a batch of conversions and a batch of the inbound path's per-message conversion, in
// an order that changes from one repetition to the next, so that a busy neighbour slows all
// sides alike. Each repetition gives its own ratio; the median counts, and the spread beside it
// is the range of the middle half of the repetitions. Prints one line per payload:
// "ratio convert/parse <payload> <median> spread <low>-<high> (<n> repetitions)".
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

#include "bench_stats.h"
#include "notifications/notification_converter.h"
#include "util/string_utils.h"

namespace {

using pellix::bench::quantile;

struct Payload {
    std::string name;
    std::u16string type;
    std::u16string json;
};

std::vector<Payload> payloads() {
    std::u16string observers = u"{\"namespace\":\"apps\",\"observersList\":[";
    for (int i = 0; i < 200; ++i) {
        observers += (i == 0 ? u"" : u",");
        observers += u"{\"type\":\"alert\",\"subtype\":\"update" + StringUtils::FormatInt(i) + u"\"}";
    }
    observers += u"]}";
    return {
        {"observer_list", u"mirt.unc.register.observers",
         uR"({"observersList":[{"type":"alert","subtype":"update"},{"subtype":"promo","type":"alert"}],"namespace":"apps"})"},
        {"query", u"mirt.unc.get.notifications",
         uR"({"type":"alert","subtype":"update","state":"unread","pinned":true,"timestamp":1700000000000,"requestContext":"r17","namespace":"apps"})"},
        {"post", u"mirt.unc.post.notifications",
         uR"({"target":"inbox","content":"Backup finished","additionalInfo":{"requestContext":"r18","namespace":"apps"}})"},
        {"observers", u"mirt.unc.register.observers", observers},
    };
}

// The reference: the reader's parse of the UTF-8 payload into a fresh value, as the converter
// calls it.
std::function<void()> parseOnly(const Payload& payload) {
    return [document = StringUtils::AsUtf8(payload.json)] {
        Json::Reader reader;
        Json::Value root;
        bool parsed = reader.parse(document.data(), document.data() + document.size(), root, false);
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(root);
    };
}

// The whole convertPayload: UTF-16 JSON in, UTF-16 XML out. The converter keeps nothing from
// one call to the next, so one serves every call.
std::function<void()> convert(const Payload& payload, NotificationConverter& converter) {
    return [&payload, &converter] {
        std::u16string xml;
        converter.convertPayload(payload.type, payload.json, xml);
        benchmark::DoNotOptimize(xml);
    };
}

// What the inbound path does per message on top: a converter of its own and the type test.
std::function<void()> convertPerMessage(const Payload& payload) {
    return [&payload] {
        NotificationConverter converter;
        std::u16string xml;
        if (converter.handlesType(payload.type)) {
            converter.convertPayload(payload.type, payload.json, xml);
        }
        benchmark::DoNotOptimize(xml);
    };
}

// CPU time of this thread: time that other programs take from it is not counted.
double threadNanos() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double nanosPerCall(const std::function<void()>& body, long calls) {
    const double start = threadNanos();
    for (long i = 0; i < calls; ++i) body();
    return (threadNanos() - start) / static_cast<double>(calls);
}

// Calls per batch so that one batch of `body` takes about `targetNanos`.
long callsFor(const std::function<void()>& body, double targetNanos) {
    long calls = 1;
    for (;;) {
        const double start = threadNanos();
        for (long i = 0; i < calls; ++i) body();
        const double spent = threadNanos() - start;
        if (spent >= targetNanos / 8 || calls >= (1L << 24))
            return std::max(1L, static_cast<long>(static_cast<double>(calls) * targetNanos / std::max(spent, 1.0)));
        calls *= 4;
    }
}

struct Sides {
    std::vector<double> parse, convert, perMessage, ratio;
};

Sides measure(const Payload& payload, int repetitions, double batchNanos) {
    NotificationConverter converter;
    std::u16string xml;
    if (!converter.convertPayload(payload.type, payload.json, xml) || xml.empty()) {
        std::fprintf(stderr, "payload %s did not convert\n", payload.name.c_str());
        return {};
    }
    const std::function<void()> bodies[3] = {parseOnly(payload), convert(payload, converter),
                                             convertPerMessage(payload)};
    long calls[3];
    for (int side = 0; side < 3; ++side) {
        nanosPerCall(bodies[side], 100);  // warm
        calls[side] = callsFor(bodies[side], batchNanos);
    }
    Sides sides;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        double nanos[3];
        for (int step = 0; step < 3; ++step) {
            const int side = (step + repetition) % 3;
            nanos[side] = nanosPerCall(bodies[side], calls[side]);
        }
        sides.parse.push_back(nanos[0]);
        sides.convert.push_back(nanos[1]);
        sides.perMessage.push_back(nanos[2]);
        sides.ratio.push_back(nanos[1] / nanos[0]);
    }
    return sides;
}

}  // namespace

// Optional arguments: repetitions (default 101) and milliseconds per batch (default 2).
int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 101;
    const double batchNanos = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 2) * 1e6;
    std::printf("%-14s %12s %12s %12s   (median ns per call, thread CPU time)\n", "payload",
                "parse", "convert", "per_message");
    std::vector<std::pair<std::string, Sides>> results;
    for (const Payload& payload : payloads()) {
        Sides sides = measure(payload, repetitions, batchNanos);
        if (sides.ratio.empty()) return 1;
        std::printf("%-14s %12.0f %12.0f %12.0f\n", payload.name.c_str(), quantile(sides.parse, 0.5),
                    quantile(sides.convert, 0.5), quantile(sides.perMessage, 0.5));
        results.emplace_back(payload.name, std::move(sides));
    }
    for (const auto& [name, sides] : results) {
        std::printf("ratio convert/parse %s %.2f spread %.2f-%.2f (%zu repetitions)\n", name.c_str(),
                    quantile(sides.ratio, 0.5), quantile(sides.ratio, 0.25),
                    quantile(sides.ratio, 0.75), sides.ratio.size());
    }
    return 0;
}
