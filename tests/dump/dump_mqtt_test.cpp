// qvlink-dump --mqtt against a real broker: the topics and payloads of a capture, and a
// broker that dies and comes back while the bus is being published.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "dump/capture_file.h"
#include "dump/dump_test_support.h"
#include "mqtt/raw_records.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_link_probe.h"
#include "support/packet_builder.h"

namespace qvlink::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPrefix = "qvlink/site-7";
const std::string kMacA = "FA:CE:01:00:00:01";
const std::string kMacB = "FA:CE:08:00:00:02";
constexpr timeval kStart{1796810400, 0};  // 2026-12-09 10:00:00 UTC

std::string topic(const std::string& leaf) {
    return std::string(kPrefix) + "/" + leaf;
}

std::string text(const LinkProbe::Message& message) {
    return {message.payload.begin(), message.payload.end()};
}

/// A client of the test broker that records everything below the prefix.
class Subscriber {
public:
    explicit Subscriber(const MosquittoBroker& broker)
        : m_link(endpoint(broker), {}, m_probe.callbacks()) {
        m_link.subscribe(topic("#"), 1);
        m_link.start();
        EXPECT_TRUE(m_probe.waitForLink(true));
    }

    /// The last message of every topic.
    std::map<std::string, LinkProbe::Message> latest() {
        std::map<std::string, LinkProbe::Message> last;
        for (LinkProbe::Message& message : m_probe.messages()) {
            last[message.topic] = std::move(message);
        }
        return last;
    }
    std::vector<LinkProbe::Message> on(const std::string& leaf) {
        std::vector<LinkProbe::Message> matching;
        for (LinkProbe::Message& message : m_probe.messages()) {
            if (message.topic == topic(leaf)) {
                matching.push_back(std::move(message));
            }
        }
        return matching;
    }
    /// Waits until the last message on `leaf` satisfies `done`.
    template <typename Predicate>
    bool waitOn(const std::string& leaf, Predicate done, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<LinkProbe::Message> messages = on(leaf);
            if (!messages.empty() && done(messages.back())) {
                return true;
            }
            m_probe.waitForMessages(m_probe.messages().size() + 1, 100ms);
        }
        return false;
    }
    LinkProbe& probe() { return m_probe; }

private:
    static MqttEndpoint endpoint(const MosquittoBroker& broker) {
        MqttEndpoint endpoint;
        endpoint.url = std::get<MqttUrl>(parseMqttUrl(broker.url(kPrefix)));
        return endpoint;
    }

    LinkProbe m_probe;
    MqttLink m_link;
};

class DumpMqtt : public ::testing::Test {
protected:
    void SetUp() override {
        QVLINK_SKIP_WITHOUT_MOSQUITTO();
        broker = std::make_unique<MosquittoBroker>();
        folder = broker->folder();
    }

    std::unique_ptr<MosquittoBroker> broker;
    std::filesystem::path folder;
};

Bytes tsDatagram(std::uint8_t seq, std::uint8_t point, std::uint8_t flags) {
    return sequencedDatagram(1, 0x000001, seq, kClassTs, kSubtypeSporadic, {point, 0, flags});
}

TEST_F(DumpMqtt, CaptureIsPublishedAsTheMonitorSeesIt) {
    const std::string capture = folder / "bus.pcap";
    {
        CaptureFile file(capture, DLT_EN10MB);
        file.addDatagram(kStart, tsDatagram(1, 3, kFlagState));
        // TI 7 = 2.5 (0x40200000) with a time tag 10:00:00.050 2026-12-09
        file.addDatagram(later(kStart, 100),
                         sequencedDatagram(1, 0x000001, 2, kClassTi, kSubtypeSporadic,
                                           {7, 0, kTimeTagFollows, 0x00, 0x00, 0x20, 0x40, 50, 0, 0,
                                            10, 9, 12, 26}));
        file.addDatagram(later(kStart, 200), tsDatagram(3, 3, 0));
        file.addDatagram(later(kStart, 300), tsDatagram(6, 3, 0));  // 4 and 5 missed
        Bytes badMagic = tsDatagram(7, 3, 0);
        badMagic[0] = 0;
        file.addDatagram(later(kStart, 350), badMagic);
        file.addDatagram(later(kStart, 400), classOnlyDatagram(8, 0x000002, kClassOnlyTs),
                         UdpEndpoints{ipv4(10, 0, 0, 6), ipv4(10, 0, 0, 255), 4000, 973});
    }
    Subscriber live(*broker);

    const ProcessResult dump =
        runDump({"-r", capture, "-q", "--mqtt", broker->url(kPrefix), "--mqtt-raw"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    EXPECT_NE(dump.err.find("dropped: 0 events, 0 raw datagrams, 0 datagrams"), std::string::npos)
        << dump.err;
    ASSERT_TRUE(live.waitOn("status", [](const auto& m) { return text(m) == "offline"; }));

    std::vector<json> events;
    for (const LinkProbe::Message& event : live.on("event")) {
        events.push_back(json::parse(text(event)));
    }
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(events[0]["kind"], "first_seen");
    EXPECT_EQ(events[0]["time"], "2026-12-09T10:00:00.000Z");
    EXPECT_EQ(events[1]["kind"], "missed");
    EXPECT_EQ(events[1]["count"], 2);
    EXPECT_EQ(events[2]["mac"], kMacB);

    // Every datagram, dropped ones too, as captured: who sent it and when.
    std::vector<RawRecord> records;
    std::vector<LinkProbe::Message> raw = live.on("raw");
    for (const LinkProbe::Message& message : raw) {
        const RawMessageSummary summary = readRawRecords(
            message.payload, [&records](const RawRecord& record) { records.push_back(record); });
        EXPECT_EQ(summary.fault, RawMessageFault::None);
    }
    ASSERT_EQ(records.size(), 6U);
    EXPECT_EQ(records[0].captureMicros, 1796810400ULL * 1'000'000);
    EXPECT_EQ(records[0].senderIp, ipv4(10, 0, 0, 5));
    EXPECT_EQ(records[0].senderPort, 973);
    EXPECT_EQ(records[0].datagram.size(), tsDatagram(1, 3, 1).size());
    EXPECT_EQ(records[5].captureMicros, 1796810400ULL * 1'000'000 + 400'000);
    EXPECT_EQ(records[5].senderPort, 4000);

    // A subscriber arriving later finds the retained state.
    Subscriber later(*broker);
    for (const std::string& leaf : std::vector<std::string>{
             "status", "status/drops", "device/" + kMacA, "device/" + kMacB, "ts/3", "ti/7"}) {
        ASSERT_TRUE(later.waitOn(leaf, [](const auto& m) { return m.retained; })) << leaf;
    }
    std::map<std::string, LinkProbe::Message> state = later.latest();
    EXPECT_EQ(text(state[topic("status")]), "offline");
    const json deviceA = json::parse(text(state[topic("device/" + kMacA)]));
    EXPECT_EQ(deviceA["total"], 4);
    EXPECT_EQ(deviceA["missed"], 1);
    EXPECT_EQ(deviceA["last_sequence"], 6);
    EXPECT_EQ(deviceA["type_name"], "Тирон");
    EXPECT_EQ(deviceA["last_received"], "2026-12-09T10:00:00.300Z");
    EXPECT_EQ(deviceA["state"], "online");
    EXPECT_EQ(json::parse(text(state[topic("ts/3")]))["state"], "откл");
    const json ti = json::parse(text(state[topic("ti/7")]));
    EXPECT_EQ(ti["value"], 2.5);
    EXPECT_EQ(ti["text"], "2.50");
    EXPECT_EQ(ti["time_tag"], "2026-12-09T10:00:00.050Z");
    EXPECT_EQ(json::parse(text(state[topic("status/drops")])),
              (json{{"events_dropped", 0}, {"raw_dropped", 0}, {"backlog_dropped", 0}}));
    EXPECT_EQ(state.count(topic("event")), 0U);  // events are not retained
}

TEST_F(DumpMqtt, BrokerRestartGetsTheStateAgainAndTheDropCount) {
    const std::string pipe = folder / "bus.pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ChildProcess dump({QVLINK_DUMP_BINARY, "-r", pipe, "-q", "--mqtt", broker->url(kPrefix)},
                      {"LC_ALL=C", "TZ=UTC"});
    CaptureFile bus(pipe, DLT_EN10MB);  // opens when the dump reads
    bus.flush();
    auto hasLine = [](const std::string& needle, int times = 1) {
        return [needle, times](const std::string&, const std::string& err) {
            int found = 0;
            for (std::size_t at = err.find(needle); at != std::string::npos;
                 at = err.find(needle, at + 1)) {
                ++found;
            }
            return found >= times;
        };
    };
    ASSERT_TRUE(dump.waitFor(hasLine("connected to broker"), 10s)) << dump.err();
    bus.addDatagram(kStart, tsDatagram(1, 3, kFlagState));
    bus.flush();
    {
        Subscriber before(*broker);
        ASSERT_TRUE(before.waitOn("device/" + kMacA, [](const auto&) { return true; }));
    }

    broker->kill();
    ASSERT_TRUE(dump.waitFor(hasLine("lost"), 10s)) << dump.err();
    // While the broker is away: 10,050 sequence gaps, one event each, of which the bridge
    // keeps 10,000; and a device it has not published yet.
    std::uint8_t seq = 1;
    for (int i = 0; i < 10'050; ++i) {
        seq = static_cast<std::uint8_t>(seq + 2);
        bus.addDatagram(later(kStart, 1 + i / 100), tsDatagram(seq, 3, 0));
    }
    bus.addDatagram(later(kStart, 200), classOnlyDatagram(8, 0x000002, kClassOnlyTs));
    bus.flush();

    broker->start();  // no persistence: it comes back knowing nothing
    ASSERT_TRUE(dump.waitFor(hasLine("connected to broker", 2), 15s)) << dump.err();
    Subscriber after(*broker);
    ASSERT_TRUE(after.waitOn("status/drops", [](const auto& m) {
        return json::parse(text(m))["events_dropped"] == 51;
    })) << dump.err();
    ASSERT_TRUE(after.waitOn("device/" + kMacB, [](const auto&) { return true; }));
    EXPECT_TRUE(after.waitOn("status", [](const auto& m) { return text(m) == "online"; }));
    EXPECT_EQ(json::parse(text(after.latest()[topic("ts/3")]))["state"], "откл");

    bus.close();
    EXPECT_EQ(dump.wait(15s), 0) << dump.err();
    EXPECT_NE(dump.err().find("dropped: 51 events"), std::string::npos) << dump.err();
    EXPECT_TRUE(after.waitOn("status", [](const auto& m) { return text(m) == "offline"; }));
}

TEST(DumpMqttOptions, BrokerOptionsAreChecked) {
    struct Row {
        std::vector<std::string> arguments;
        const char* message;
    };
    const Row rows[] = {
        {{"--mqtt-raw"}, "apply to --mqtt"},
        {{"--mqtt", "mqtt://u:secret@127.0.0.1/x"}, "QVLINK_MQTT_USER"},
        {{"--mqtt", "http://127.0.0.1/x"}, "mqtt"},
        {{"--mqtt", "mqtt://127.0.0.1/x", "--mqtt-ti-interval", "-1"}, "seconds from 0"},
        {{"--mqtt", "mqtt://127.0.0.1/x", "--mqtt-ca", "/nonexistent"}, "mqtts"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> arguments{"-r", "/dev/null"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const ProcessResult result = runDump(arguments);
        EXPECT_EQ(result.exitCode, 1) << row.message << ": " << result.err;
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("secret"), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace qvlink::test
