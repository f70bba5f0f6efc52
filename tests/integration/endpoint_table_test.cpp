// The endpoint table on its own: owner changes as the daemon may announce them, in every order
// in which changes of different names can interleave, against a plain model of what must remain.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bus_names.h"
#include "endpoint_table.h"

namespace pellix::bus {
namespace {

using tamsa::pellix::api5::EndPoint;

struct Change {
    std::string name;
    std::string owner;  // "" once the name has no owner
};

std::string nameOf(const std::string& app, const std::string& unique) {
    return endpointName({app, "1.0", unique, "00000000000000" + std::string(unique.end() - 2, unique.end())});
}

// Three names; "fake" spells :1.1 but another connection takes it.
const std::string kAlpha = nameOf("alpha", ":1.11");
const std::string kBeta = nameOf("beta", ":1.12");
const std::string kFake = nameOf("fake", ":1.11");

// Each name's changes in the order the daemon announces them; names interleave freely.
const std::vector<std::vector<Change>> kHistories = {
    {{kAlpha, ":1.11"}, {kAlpha, ""}, {kAlpha, ":1.11"}},
    {{kBeta, ":1.12"}, {kBeta, ":1.12"}, {kBeta, ""}},
    {{kFake, ":1.13"}, {kFake, ""}, {kFake, ":1.11"}},
};

// Every interleaving that keeps each history's own order.
void interleavings(std::vector<size_t>& next, std::vector<Change>& sofar,
                   std::vector<std::vector<Change>>& out) {
    bool any = false;
    for (size_t h = 0; h < kHistories.size(); ++h) {
        if (next[h] == kHistories[h].size()) continue;
        any = true;
        sofar.push_back(kHistories[h][next[h]++]);
        interleavings(next, sofar, out);
        --next[h];
        sofar.pop_back();
    }
    if (!any) out.push_back(sofar);
}

TEST(EndpointTable, OwnerChangesInEveryOrderLeaveWhatTheLastChangeOfEachNameSays) {
    std::vector<size_t> next(kHistories.size(), 0);
    std::vector<Change> sofar;
    std::vector<std::vector<Change>> orders;
    interleavings(next, sofar, orders);
    ASSERT_GT(orders.size(), 1000u);  // 9! / (3! 3! 3!)

    for (const auto& order : orders) {
        EndpointTable table;
        // The model: a name is listed while the connection it spells owns it; the list keeps
        // the order in which the names last came.
        std::vector<std::string> model;
        for (const Change& change : order) {
            const bool owned = !change.owner.empty() && parseEndpointName(change.name)->uniqueName == change.owner;
            const bool listed = std::find(model.begin(), model.end(), change.name) != model.end();
            const bool changed = table.ownerChanged(change.name.c_str(), change.owner.empty() ? nullptr : change.owner.c_str());
            EXPECT_EQ(changed, owned != listed) << change.name << " -> " << change.owner;
            if (listed && !owned) model.erase(std::find(model.begin(), model.end(), change.name));
            if (owned && !listed) model.push_back(change.name);
        }
        std::vector<std::string> names;
        for (const EndPoint& endpoint : *table.snapshot()) names.push_back(endpoint.GetAddress());
        ASSERT_EQ(names, model);
        ASSERT_EQ(table.size(), model.size());

        // Each connection is found by what it owns, and sends reach only listed names.
        const std::map<std::string, std::string> owners = {{":1.11", kAlpha}, {":1.12", kBeta}};
        for (const auto& [unique, name] : owners) {
            EndPoint found;
            const bool listed = std::find(model.begin(), model.end(), name) != model.end();
            const bool fakeListed = std::find(model.begin(), model.end(), kFake) != model.end();
            EXPECT_EQ(table.endpointOf(unique.c_str(), &found), listed || (unique == ":1.11" && fakeListed));
            if (listed && !(unique == ":1.11" && fakeListed)) {
                EXPECT_EQ(found.GetAddress(), name);
            }
        }
        EndPoint ignored;
        EXPECT_FALSE(table.endpointOf(":1.13", &ignored));  // owns the fake, which it does not spell
        for (const std::string& name : {kAlpha, kBeta, kFake}) {
            const auto parts = parseEndpointName(name);
            const EndPoint endpoint(parts->appId, parts->appVersion, name);
            std::vector<EndPoint> gone;
            const auto reached = table.owners({endpoint}, &gone);
            const bool listed = std::find(model.begin(), model.end(), name) != model.end();
            EXPECT_EQ(table.contains(endpoint), listed);
            EXPECT_EQ(reached.size(), listed ? 1u : 0u);
            EXPECT_EQ(gone.size(), listed ? 0u : 1u);
            if (listed) {
                EXPECT_EQ(reached.front(), parts->uniqueName);
            }
        }
    }
}

TEST(EndpointTable, AConnectionWithSeveralNamesIsKnownByTheOneItTookFirstUntilThatOneGoes) {
    EndpointTable table;
    const std::string first = nameOf("first", ":1.11");
    const std::string second = nameOf("second", ":1.11");
    ASSERT_TRUE(table.ownerChanged(first.c_str(), ":1.11"));
    ASSERT_TRUE(table.ownerChanged(second.c_str(), ":1.11"));
    EndPoint found;
    ASSERT_TRUE(table.endpointOf(":1.11", &found));
    EXPECT_EQ(found.GetAddress(), first);
    ASSERT_TRUE(table.ownerChanged(first.c_str(), nullptr));
    ASSERT_TRUE(table.endpointOf(":1.11", &found));
    EXPECT_EQ(found.GetAddress(), second);
    ASSERT_TRUE(table.ownerChanged(second.c_str(), nullptr));
    EXPECT_FALSE(table.endpointOf(":1.11", &found));
    EXPECT_FALSE(table.ownerChanged("org.example.NotOurs", ":1.11"));
    EXPECT_EQ(table.size(), 0u);
}

}  // namespace
}  // namespace pellix::bus
