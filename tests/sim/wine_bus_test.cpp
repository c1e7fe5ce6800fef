// The bus behind the Wine MIDI driver: how each Windows MIDI stack lists, names and publishes the
// virtual controller's ports, and what a second program on a shared output does to its stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/model/virtual_quadrilux.h"
#include "sim/wine_driver/bus.h"
#include "sim/wine_driver/config.h"
#include "sim/wine_driver/stack.h"
#include "tools/firmware_format.h"

namespace {

using wineqlx::Bus;
using wineqlx::DriverConfig;
using wineqlx::PortKey;
using wineqlx::StackSettings;

constexpr std::uint64_t kMs = 1'000'000;

TEST(WineStack, ProfilesAndSettings) {
    struct Case {
        const char* text;
        const char* settings;
    } cases[] = {
        {"", "handback"},
        {"classic", "handback"},
        {"wms",
         "done-in-call,timeout=1000ms,removal,publish-late,pack,prefix=spaced,climb,shared,handle-lookups"},
        {"wms-nov2026", "done-in-call,timeout=4000ms,shut=3,removal,publish-late,pack,prefix=dash,shared"},
        {"wms-nov2026,second-client",
         "done-in-call,timeout=4000ms,shut=3,removal,publish-late,pack,prefix=dash,shared,second-client"},
        {"classic,-handback,done-in-call", "done-in-call"},
        {"classic,-handback,+timeout=4s,shut=2", "timeout=4000ms,shut=2"},
        {"wms,-handle-lookups,prefix=dash,-timeout",
         "done-in-call,removal,publish-late,pack,prefix=dash,climb,shared"},
    };
    for (const Case& c : cases) {
        std::string error;
        auto settings = wineqlx::ParseStack(c.text, &error);
        ASSERT_TRUE(settings) << c.text << ": " << error;
        EXPECT_EQ(wineqlx::DescribeStack(*settings), c.settings) << c.text;
    }
    for (const char* bad : {"vista", "wms,bogus", "wms,timeout", "wms,timeout=0", "wms,timeout=1h",
                            "wms,shut=0", "wms,prefix=star", "wms,pack=1", "classic,+shut=x"}) {
        std::string error;
        EXPECT_FALSE(wineqlx::ParseStack(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(WineStack, PublishDelaysAreSeededAndBetweenHalfASecondAndTenSeconds) {
    std::vector<std::uint64_t> delays;
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        const std::uint64_t d = wineqlx::PublishDelayNs(seed, 2);
        EXPECT_GE(d, 500 * kMs);
        EXPECT_LE(d, 10'000 * kMs);
        EXPECT_EQ(d, wineqlx::PublishDelayNs(seed, 2));
        delays.push_back(d);
    }
    std::sort(delays.begin(), delays.end());
    EXPECT_LT(delays.front(), 2'000 * kMs);  // spread over the range, not stuck at one end
    EXPECT_GT(delays.back(), 8'000 * kMs);
    EXPECT_NE(wineqlx::PublishDelayNs(1, 2), wineqlx::PublishDelayNs(1, 3));
}

class WineBus : public ::testing::Test {
protected:
    std::unique_ptr<Bus> Make(const char* stack, const char* scenario, std::uint64_t seed = 1) {
        DriverConfig config;
        config.scenario = scenario;
        config.extraPort = "Other Synth";
        config.laterPort = "Loopback";
        config.seed = seed;
        std::string error;
        auto settings = wineqlx::ParseStack(stack, &error);
        EXPECT_TRUE(settings) << error;
        config.stack = settings.value_or(StackSettings{});
        return wineqlx::MakeBus(config);
    }

    static std::vector<std::string> Names(Bus& bus, std::uint64_t now) {
        std::vector<std::string> names;
        for (int slot = 0; slot < bus.SlotCount(); ++slot) {
            auto listed = bus.AtSlot(slot, now);
            names.push_back(listed ? listed->name : "-");
        }
        return names;
    }

    // Opens the port at `slot` and sends the header; returns the instant it was done.
    static std::uint64_t SendHeader(Bus& bus, int slot, std::uint64_t now) {
        auto listed = bus.AtSlot(slot, now);
        EXPECT_TRUE(listed);
        EXPECT_EQ(bus.Open(listed->key, listed->incarnation, now), 0u);
        const std::vector<std::uint8_t> image = firmware::Generate();
        const std::span<const std::uint8_t> header(image.data(), firmware::kHeader.size());
        auto plan = bus.BeginLong(listed->key, header.size(), now);
        EXPECT_EQ(plan.result, 0u);
        bus.LongDone(listed->key, header, now);
        bus.Close(listed->key, now);
        return now;
    }
};

TEST_F(WineBus, TheClassicStackKeepsEveryPortInItsPlace) {
    auto bus = Make("classic", "boot=2500ms");
    ASSERT_EQ(bus->SlotCount(), 3);
    EXPECT_EQ(Names(*bus, 0), (std::vector<std::string>{"Other Synth", "Quadrilux Pro", "Loopback"}));
    SendHeader(*bus, 1, 0);
    EXPECT_EQ(Names(*bus, 1), (std::vector<std::string>{"Other Synth", "-", "Loopback"}));
    EXPECT_FALSE(bus->NameOf(PortKey::Main, 1, 1));
    EXPECT_EQ(Names(*bus, 2'500 * kMs),
              (std::vector<std::string>{"Other Synth", "Quadrilux Pro", "Loopback"}));
    EXPECT_EQ(bus->AtSlot(1, 2'500 * kMs)->incarnation, 2u);
}

// The new stack before November 2026: the list closes up, the returning device is listed last,
// only once the stack has published it, under a number that climbs with every return.
TEST_F(WineBus, TheNewStackPacksPublishesLateAndNamesTheReturnAnew) {
    const std::uint64_t delay = wineqlx::PublishDelayNs(7, 2);
    auto bus = Make("wms", "boot=2500ms", 7);
    EXPECT_EQ(Names(*bus, 0), (std::vector<std::string>{"Other Synth", "Quadrilux Pro", "Loopback"}));
    SendHeader(*bus, 1, 0);
    const std::uint64_t back = 2'500 * kMs;
    EXPECT_EQ(Names(*bus, back), (std::vector<std::string>{"Other Synth", "Loopback", "-"}));
    EXPECT_EQ(Names(*bus, back + delay - 1), (std::vector<std::string>{"Other Synth", "Loopback", "-"}));
    EXPECT_EQ(Names(*bus, back + delay),
              (std::vector<std::string>{"Other Synth", "Loopback", "2 - Quadrilux Pro"}));
    EXPECT_EQ(bus->NameOf(PortKey::Main, 2, back + delay), "2 - Quadrilux Pro");
    EXPECT_NE(bus->Report(back + delay)
                  .find("published: appearance 2, " + std::to_string(delay / kMs) +
                        " ms after its arrival (seed 7)"),
              std::string::npos);
}

TEST_F(WineBus, NamesByStackAndCutTo31Characters) {
    struct Case {
        const char* stack;
        const char* name;
        const char* returned;
    } cases[] = {
        {"wms,-publish-late", "Quadrilux Pro", "2 - Quadrilux Pro"},
        {"wms,-publish-late,-second-client,prefix=dash", "Quadrilux Pro", "2- Quadrilux Pro"},
        {"wms-nov2026,-publish-late", "Quadrilux Pro", "Quadrilux Pro"},
        {"classic", "Quadrilux Pro", "Quadrilux Pro"},
        {"wms,-publish-late", "Quadrilux Pro with a long name", "2 - Quadrilux Pro with a long n"},
    };
    for (const Case& c : cases) {
        auto bus = Make(c.stack, (std::string("boot=1ms,name=") + c.name).c_str());
        SendHeader(*bus, 1, 0);
        auto listed = bus->AtSlot(2, kMs);
        auto classic = bus->AtSlot(1, kMs);
        auto shown = listed && listed->key == PortKey::Main ? listed : classic;
        ASSERT_TRUE(shown) << c.stack;
        EXPECT_EQ(shown->name, c.returned) << c.stack << " " << c.name;
    }
}

// Another program on the system takes the returning port first: where outputs serve one program
// that keeps us out for a while; on a shared output its clock, active sensing and identity request
// reach the controller among our messages and do it no harm.
TEST_F(WineBus, ASecondClient) {
    {
        auto bus = Make("classic,second-client", "boot=1ms,rate=instant");
        SendHeader(*bus, 1, 0);
        auto listed = bus->AtSlot(1, kMs);
        ASSERT_TRUE(listed);
        EXPECT_EQ(bus->Open(listed->key, listed->incarnation, kMs), 4u);  // MMSYSERR_ALLOCATED
        EXPECT_EQ(bus->Open(listed->key, listed->incarnation, 3'001 * kMs - 1), 4u);
        EXPECT_EQ(bus->Open(listed->key, listed->incarnation, 3'001 * kMs), 0u);
    }
    {
        auto bus = Make("wms,-publish-late,second-client", "boot=1ms,rate=instant");
        SendHeader(*bus, 1, 0);
        auto listed = bus->AtSlot(2, kMs);
        ASSERT_TRUE(listed);
        ASSERT_EQ(bus->Open(listed->key, listed->incarnation, kMs), 0u);
        const std::vector<std::uint8_t> image = firmware::Generate();
        std::size_t start = 0;
        for (std::size_t i = 0; i < image.size(); ++i) {
            if (image[i] == 0xF7) {
                const std::span<const std::uint8_t> message(image.data() + start, i + 1 - start);
                ASSERT_EQ(bus->BeginLong(listed->key, message.size(), kMs).result, 0u);
                bus->LongDone(listed->key, message, kMs);
                start = i + 1;
            }
        }
        const std::string report = bus->Report(kMs);
        EXPECT_NE(report.find("verdict: image received intact\n"), std::string::npos) << report;
        EXPECT_NE(report.find("other messages: 1\n"), std::string::npos) << report;
        // 2,759 messages of ours (the header twice): a clock inside every 50th (56), active sensing
        // and a clock after every 30th (2 x 91); the controller counted every one of them.
        EXPECT_NE(report.find("second client: 238 real-time bytes, 1 messages sent\n"), std::string::npos)
            << report;
        EXPECT_NE(report.find("real-time bytes: 238\n"), std::string::npos) << report;
    }
}

TEST_F(WineBus, AStackTextThatCannotBeReadIsTheVerdict) {
    DriverConfig config;
    config.stackProblem = "unknown profile: \"vista\"";
    auto bus = wineqlx::MakeBus(config);
    EXPECT_EQ(bus->Report(0), "verdict: bad scenario: stack unknown profile: \"vista\"\n");
}

}  // namespace
