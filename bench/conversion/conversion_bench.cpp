// convertPayload (UTF-16 JSON in, UTF-16 XML out) against JsonCpp's parse of the same payload
// alone, measured in one run. Prints one line per payload: "ratio convert/parse <payload> <r>".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "notifications/notification_converter.h"
#include "util/string_utils.h"

namespace {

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
void parseOnly(benchmark::State& state, const Payload& payload) {
    const std::string document = StringUtils::AsUtf8(payload.json);
    for (auto _ : state) {
        Json::Reader reader;
        Json::Value root;
        bool parsed = reader.parse(document.data(), document.data() + document.size(), root, false);
        benchmark::DoNotOptimize(parsed);
        benchmark::DoNotOptimize(root);
    }
}

// The whole convertPayload: UTF-16 JSON in, UTF-16 XML out. The converter keeps nothing from
// one call to the next, so one serves every iteration.
void convert(benchmark::State& state, const Payload& payload) {
    NotificationConverter converter;
    for (auto _ : state) {
        std::u16string xml;
        converter.convertPayload(payload.type, payload.json, xml);
        benchmark::DoNotOptimize(xml);
    }
    std::u16string xml;
    if (!converter.convertPayload(payload.type, payload.json, xml) || xml.empty()) {
        state.SkipWithError("payload did not convert");
    }
}

// What the inbound path does per message on top: a converter of its own and the type test.
void convertPerMessage(benchmark::State& state, const Payload& payload) {
    for (auto _ : state) {
        NotificationConverter converter;
        std::u16string xml;
        if (converter.handlesType(payload.type)) {
            converter.convertPayload(payload.type, payload.json, xml);
        }
        benchmark::DoNotOptimize(xml);
    }
}

// Keeps the console output and remembers each benchmark's CPU time per iteration: the median
// when the run is repeated, else the single run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                cpuTimes[run.run_name.str()] = run.GetAdjustedCPUTime();
                medians.insert(run.run_name.str());
            } else if (run.run_type == Run::RT_Iteration && !medians.count(run.run_name.str())) {
                cpuTimes[run.run_name.str()] = run.GetAdjustedCPUTime();
            }
        }
    }
    std::map<std::string, double> cpuTimes;

private:
    std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Payload> all = payloads();
    for (const Payload& payload : all) {
        benchmark::RegisterBenchmark(("parse/" + payload.name).c_str(), parseOnly, payload);
        benchmark::RegisterBenchmark(("convert/" + payload.name).c_str(), convert, payload);
        benchmark::RegisterBenchmark(("per_message/" + payload.name).c_str(), convertPerMessage,
                                     payload);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const Payload& payload : all) {
        auto parse = reporter.cpuTimes.find("parse/" + payload.name);
        auto conversion = reporter.cpuTimes.find("convert/" + payload.name);
        if (parse != reporter.cpuTimes.end() && conversion != reporter.cpuTimes.end() &&
            parse->second > 0) {
            std::printf("ratio convert/parse %s %.2f\n", payload.name.c_str(),
                        conversion->second / parse->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
