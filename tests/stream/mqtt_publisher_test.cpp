// The MQTT publisher against a real mosquitto broker on a free loopback port: topics, QoS and
// retained events, a broker that is not there, and one killed and started again mid-run.
#include "stream/mqtt_publisher.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "broker.h"

namespace dravmer {
namespace {
using namespace testing_stream;

SStreamRecord Record(std::uint32_t address, std::uint32_t second) {
    SStreamRecord r;
    r.address = address;
    r.start = 1796540703;
    r.record.time = second;
    r.record.ug = 29.956556 + second;
    return r;
}

// The state changes the publisher told, in order.
struct StatusLog {
    std::mutex mutex;
    std::vector<SMqttStatus> seen;
    std::function<void(const SMqttStatus&)> Fn() {
        return [this](const SMqttStatus& s) {
            std::lock_guard lock(mutex);
            seen.push_back(s);
        };
    }
    int Count(MqttState state) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& s : seen) n += s.state == state;
        return n;
    }
};

SMqttSettings Settings(const CTestBroker& broker, const std::string& prefix) {
    SMqttSettings s;
    std::string error;
    EXPECT_TRUE(ParseMqttUrl(broker.Url(), s, error)) << error;
    s.topicPrefix = prefix;
    s.retryMinMs = 200;
    s.retryMaxMs = 1000;
    return s;
}

// How many times the broker received each topic.
std::multiset<std::string> Received(const CTestBroker& broker) {
    auto topics = broker.ReceivedTopics();
    return {topics.begin(), topics.end()};
}

TEST(MqttUrl, TakesHostPortUserAndIpv6AndRefusesWhatItCannotServe) {
    SMqttSettings s;
    std::string error;
    ASSERT_TRUE(ParseMqttUrl("mqtt://lab-broker", s, error)) << error;
    EXPECT_EQ(s.host, "lab-broker");
    EXPECT_EQ(s.port, 1883);
    ASSERT_TRUE(ParseMqttUrl("mqtt://bench:secret@10.0.0.5:1884", s, error)) << error;
    EXPECT_EQ(s.host, "10.0.0.5");
    EXPECT_EQ(s.port, 1884);
    EXPECT_EQ(s.user, "bench");
    EXPECT_EQ(s.password, "secret");
    ASSERT_TRUE(ParseMqttUrl("mqtt://[::1]:1999", s, error)) << error;
    EXPECT_EQ(s.host, "::1");
    EXPECT_EQ(s.port, 1999);
    ASSERT_TRUE(ParseMqttUrl("localhost:1885", s, error)) << error;
    EXPECT_EQ(s.port, 1885);
    EXPECT_FALSE(ParseMqttUrl("mqtts://broker", s, error));
    EXPECT_NE(error.find("TLS"), std::string::npos);
    EXPECT_FALSE(ParseMqttUrl("http://broker", s, error));
    EXPECT_FALSE(ParseMqttUrl("mqtt://broker:0", s, error));
    EXPECT_FALSE(ParseMqttUrl("mqtt://broker:70000", s, error));
    EXPECT_FALSE(ParseMqttUrl("mqtt://broker:", s, error));
    EXPECT_FALSE(ParseMqttUrl("mqtt://broker/topic", s, error));
    EXPECT_FALSE(ParseMqttUrl("mqtt://", s, error));

    std::string prefix = "lab/bench-3/";
    EXPECT_TRUE(CheckMqttTopicPrefix(prefix, error));
    EXPECT_EQ(prefix, "lab/bench-3");
    prefix = "lab/+/x";
    EXPECT_FALSE(CheckMqttTopicPrefix(prefix, error));
    prefix = "/";
    EXPECT_FALSE(CheckMqttTopicPrefix(prefix, error));
    EXPECT_EQ(DefaultMqttTopicPrefix().rfind("dravmer/", 0), 0u);
}

TEST(MqttPublisher, RecordsGoToTheirDeviceTopicAndEventsAreRetained) {
    CTestBroker broker;
    ASSERT_TRUE(broker.Start());
    CTestSubscriber sub;
    ASSERT_TRUE(sub.Connect(broker.Port(), "lab/b1/#"));
    StatusLog status;
    CMqttPublisher pub(Settings(broker, "lab/b1"), status.Fn());
    ASSERT_TRUE(pub.Start());
    ASSERT_TRUE(WaitUntil([&] { return pub.Status().state == MqttState::Connected; }, 15000))
        << WordMqttStatus(pub.Status(), Language::English);
    pub.PushEvent({"start", "261206-007", {101, 102}, 1796540703});
    for (std::uint32_t s = 0; s < 50; ++s) {
        pub.PushRecord(Record(101, s));
        pub.PushRecord(Record(102, s));
    }
    pub.PushEvent({"stop", "261206-007", {101, 102}, 1796540803});
    pub.Finish(10000);
    EXPECT_EQ(pub.Published(), 100u);
    EXPECT_EQ(pub.Dropped(), 0u);
    // The records and events, and "online" and "offline" on the status topic around them.
    ASSERT_TRUE(sub.WaitFor(104, 15000)) << sub.Messages().size();
    auto messages = sub.Messages();
    EXPECT_EQ(messages.front().topic, "lab/b1/status");
    EXPECT_EQ(messages.front().payload, "online");
    EXPECT_EQ(messages.back().topic, "lab/b1/status");
    EXPECT_EQ(messages.back().payload, "offline");
    messages = {messages.begin() + 1, messages.end() - 1};
    std::uint32_t next101 = 0;
    for (const auto& m : messages) {
        const auto j = nlohmann::json::parse(m.payload);
        if (m.topic == "lab/b1/experiment") continue;
        ASSERT_EQ(m.topic, "lab/b1/" + std::to_string(j["address"].get<int>()) + "/record");
        if (j["address"] == 101) {
            EXPECT_EQ(j["time"], next101++) << "in order";
        }
    }
    EXPECT_EQ(nlohmann::json::parse(messages.front().payload)["event"], "start");
    EXPECT_EQ(nlohmann::json::parse(messages.back().payload)["event"], "stop");
    // A dashboard that connects later learns the experiment's state from the retained event.
    CTestSubscriber late;
    ASSERT_TRUE(late.Connect(broker.Port(), "lab/b1/experiment"));
    ASSERT_TRUE(late.WaitFor(1, 10000));
    EXPECT_TRUE(late.Messages()[0].retained);
    EXPECT_EQ(nlohmann::json::parse(late.Messages()[0].payload)["event"], "stop");
    EXPECT_EQ(status.Count(MqttState::Down), 0);
    EXPECT_EQ(status.Count(MqttState::Connected), 1);
}

TEST(MqttPublisher, ABrokerNotThereIsToldOnceAndTheQueueGoesOutWhenItComes) {
    CTestBroker broker;
    ASSERT_TRUE(broker.Start());
    broker.Kill();  // the port is known and nobody listens on it
    StatusLog status;
    SMqttSettings settings = Settings(broker, "lab/b2");
    settings.capacity = 300;
    CMqttPublisher pub(settings, status.Fn());
    ASSERT_TRUE(pub.Start());
    // Many more records than the queue holds: the pushes return, the oldest are dropped.
    for (std::uint32_t s = 0; s < 1000; ++s) pub.PushRecord(Record(7, s));
    EXPECT_EQ(pub.Dropped(), 700u);
    EXPECT_EQ(pub.Queued(), 300u);
    ASSERT_TRUE(WaitUntil([&] { return status.Count(MqttState::Down) == 1; }, 15000));
    // Several retries later it has still been said once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(status.Count(MqttState::Down), 1);
    const SMqttStatus down = pub.Status();
    EXPECT_EQ(down.broker, pub.BrokerName());
    for (Language language : {Language::English, Language::Russian})
        EXPECT_NE(WordMqttStatus(down, language).find(pub.BrokerName()), std::string::npos)
            << WordMqttStatus(down, language);
    EXPECT_NE(WordMqttStatus(down, Language::English).find("MQTT: no connection to the broker"),
              std::string::npos);
    EXPECT_NE(WordMqttStatus(down, Language::Russian).find("MQTT: нет связи с брокером"),
              std::string::npos);
    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(WaitUntil([&] { return pub.Queued() == 0; }, 20000))
        << WordMqttStatus(pub.Status(), Language::English);
    pub.Finish(10000);
    EXPECT_EQ(pub.Published(), 300u);
    EXPECT_EQ(Received(broker).count("lab/b2/7/record"), 300u);
    EXPECT_EQ(status.Count(MqttState::Connected), 1);
    EXPECT_EQ(pub.Outages(), 1u);
}

TEST(MqttPublisher, ABrokerKilledAndStartedAgainMidRunGetsEveryRecordQueuedMeanwhile) {
    CTestBroker broker;
    ASSERT_TRUE(broker.Start());
    StatusLog status;
    CMqttPublisher pub(Settings(broker, "lab/b3"), status.Fn());
    ASSERT_TRUE(pub.Start());
    ASSERT_TRUE(WaitUntil([&] { return pub.Status().state == MqttState::Connected; }, 15000));
    // Each record its own address, so the broker's log tells exactly which ones arrived.
    auto push = [&](std::uint32_t from, std::uint32_t to) {
        for (std::uint32_t a = from; a < to; ++a) pub.PushRecord(Record(a, 0));
    };
    auto arrived = [&](std::uint32_t from, std::uint32_t to) {
        const auto got = Received(broker);
        for (std::uint32_t a = from; a < to; ++a)
            if (!got.count("lab/b3/" + std::to_string(a) + "/record")) return false;
        return true;
    };
    push(1000, 1100);
    ASSERT_TRUE(WaitUntil([&] { return arrived(1000, 1100); }, 15000));

    broker.Kill();
    ASSERT_TRUE(WaitUntil([&] { return pub.Status().state == MqttState::Down; }, 15000));
    push(2000, 2100);  // while the broker is away: kept in the queue
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(pub.Queued(), 100u);

    ASSERT_TRUE(broker.Start());
    ASSERT_TRUE(WaitUntil([&] { return pub.Status().state == MqttState::Connected; }, 20000));
    push(3000, 3100);
    ASSERT_TRUE(WaitUntil([&] { return arrived(2000, 2100) && arrived(3000, 3100); }, 20000));
    pub.Finish(10000);
    EXPECT_EQ(pub.Published(), 300u);
    EXPECT_EQ(pub.Dropped(), 0u);
    EXPECT_EQ(status.Count(MqttState::Down), 1) << "one message for the outage";
    EXPECT_EQ(status.Count(MqttState::Connected), 2) << "and one when it was over";
    EXPECT_EQ(pub.Outages(), 1u);
}

TEST(MqttPublisher, AStopEndsItPromptlyWhateverTheBrokerDoes) {
    // A host that takes no connection at all (a black hole of the test network) would hold a
    // blocking connect for minutes; the publisher's wait ends on the stop.
    SMqttSettings settings;
    settings.host = "192.0.2.1";  // TEST-NET-1: never routed
    settings.connectTimeoutMs = 60000;
    CMqttPublisher pub(settings);
    ASSERT_TRUE(pub.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(pub.StopWithin(10000), 0) << "ended within the wait, not killed";
}

}  // namespace
}  // namespace dravmer
