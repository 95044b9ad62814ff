// `run --stream` and `run --mqtt` against simulated devices on a pseudo-terminal: every record
// that reaches the experiment files reaches the stream, and a broker killed and started again
// mid-run costs neither the files nor the polling a record.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "cli/cli.h"
#include "files/experiment_scan.h"
#include "files/file_format.h"
#include "sim/sim_line.h"
#include "sim/sim_pty.h"
#include "stream/broker.h"

namespace dravmer::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Result {
    int code;
    std::string out, err;
};

constexpr std::uint32_t kFirst = 7001;
constexpr int kDevices = 3;

class RunStream : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("dravmer-runstream-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        ::setenv("DRAVMER_DATA_DIR", (dir / "data").c_str(), 1);
        ::setenv("DRAVMER_LOG_DIR", (dir / "logs").c_str(), 1);
        line = std::make_unique<sim::CSimLine>();
        line->AddDevices(kDevices, kFirst, 1);
        server = std::make_unique<sim::CSimPtyServer>(*line, 115200);
        ASSERT_TRUE(server->Open((dir / "line").string())) << server->Error();
        server->Start();
    }
    void TearDown() override {
        server.reset();
        fs::remove_all(dir);
    }
    // Three devices on one line of port 1, the other ports off, one poll every 0.2 s.
    std::unique_ptr<CMemorySettingsStore> Store() {
        auto store = std::make_unique<CMemorySettingsStore>();
        store->SetString("ComSettingsPort0", "DevicePath", (dir / "line").string());
        for (int p = 1; p < 4; ++p)
            store->SetInt("ComSettingsPort" + std::to_string(p), "UseLink", 0);
        std::string list, ports, enables;
        for (int d = 0; d < kDevices; ++d) {
            list += std::to_string(kFirst + d) + ";";
            ports += "0;";
            enables += "1;";
        }
        store->SetString("DeviceList", "List", list);
        store->SetString("DeviceList", "PortList", ports);
        store->SetString("DeviceList", "EnableList", enables);
        store->SetString("ExperimentSettings", "strPathToSaveFile", (dir / "out").string() + "/");
        store->SetString("ExperimentSettings", "strPeriod", "0.2");
        return store;
    }
    static Result Run(std::vector<std::string> args, std::unique_ptr<CMemorySettingsStore> store) {
        std::ostringstream out, err;
        const int code = RunCli(args, out, err, std::move(store), Language::English);
        return {code, out.str(), err.str()};
    }
    // (address, время) of every record in the experiment's files.
    std::set<std::pair<std::uint32_t, std::uint32_t>> FileRecords() {
        std::set<std::pair<std::uint32_t, std::uint32_t>> records;
        for (const auto& e : fs::recursive_directory_iterator(dir / "out")) {
            SExperimentEntry entry;
            if (!e.is_regular_file() || !ParseExperimentName(e.path().filename().string(), entry))
                continue;
            CDeviceData store;
            EXPECT_EQ(LoadExperimentFile(store, e.path().string()), 1);
            for (int i = 0; i < store.GetCount(); ++i)
                records.insert({entry.address, store.GetSample(i).time});
        }
        return records;
    }

    fs::path dir;
    std::unique_ptr<sim::CSimLine> line;
    std::unique_ptr<sim::CSimPtyServer> server;
};

TEST_F(RunStream, EveryRecordOfTheFilesIsOneJsonLineOnStandardOutput) {
    Result r = Run({"run", "--seconds", "3", "--stream", "--json"}, Store());
    ASSERT_EQ(r.code, kExitOk) << r.err;
    std::istringstream lines(r.out);
    std::set<std::pair<std::uint32_t, std::uint32_t>> streamed;
    std::vector<std::string> events;
    int records = 0;
    for (std::string l; std::getline(lines, l);) {
        const auto j = nlohmann::json::parse(l);  // nothing but JSON lines on standard output
        if (j.contains("event")) {
            events.push_back(j["event"]);
            EXPECT_EQ(j["devices"].size(), static_cast<std::size_t>(kDevices));
            continue;
        }
        ++records;
        EXPECT_EQ(j["port"], 0);
        EXPECT_EQ(j["values"].size(), 43u);
        EXPECT_EQ(j["values"]["time"], j["time"]);
        streamed.insert({j["address"].get<std::uint32_t>(), j["time"].get<std::uint32_t>()});
    }
    EXPECT_EQ(events, (std::vector<std::string>{"start", "stop"}));
    const auto files = FileRecords();
    EXPECT_GE(files.size(), 3u * kDevices);
    EXPECT_EQ(streamed, files);
    EXPECT_EQ(records, static_cast<int>(files.size())) << "each record once";
    // The summary, the --json one too, went to standard error.
    EXPECT_NE(r.err.find("\"received_percent\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Stream: " + std::to_string(records) + " records written"),
              std::string::npos)
        << r.err;
}

TEST_F(RunStream, ADashNamesStandardOutputAsConvertTakesIt) {
    Result r = Run({"run", "--seconds", "2", "--stream", "-", "--no-files"}, Store());
    ASSERT_EQ(r.code, kExitOk) << r.err;
    std::istringstream lines(r.out);
    int records = 0;
    for (std::string l; std::getline(lines, l);)
        records += !nlohmann::json::parse(l).contains("event");
    EXPECT_GT(records, 0) << r.out;
    EXPECT_EQ(Run({"run", "--seconds", "2", "--stream", "out.json"}, Store()).code, kExitUsage);
}

TEST_F(RunStream, APasswordFromItsFileReachesABrokerThatWantsOneAndAWrongOneIsToldAsFinal) {
    testing_stream::CTestBroker broker;
    ASSERT_TRUE(broker.RequirePassword("bench", "Pw-from-file"));
    ASSERT_TRUE(broker.Start());
    testing_stream::CTestSubscriber sub;
    ASSERT_TRUE(sub.Connect(broker.Port(), "bench9/#", "bench", "Pw-from-file"));
    std::ofstream(dir / "pw") << "Pw-from-file\n";
    const std::string url = "mqtt://bench@127.0.0.1:" + std::to_string(broker.Port());
    Result r = Run({"run", "--seconds", "2", "--no-files", "--mqtt", url, "--mqtt-topic", "bench9",
                    "--mqtt-password-file", (dir / "pw").string()},
                   Store());
    ASSERT_EQ(r.code, kExitOk) << r.err;
    EXPECT_NE(r.err.find("MQTT: connected to the broker"), std::string::npos) << r.err;
    ASSERT_TRUE(sub.WaitFor(4, 15000));  // online, start, records, stop, offline

    // The user name and password file from the settings, as the window keeps them.
    auto store = Store();
    store->SetString("Stream", "MqttUser", "bench");
    store->SetString("Stream", "MqttPasswordFile", (dir / "pw").string());
    r = Run({"run", "--seconds", "2", "--no-files", "--mqtt",
             "mqtt://127.0.0.1:" + std::to_string(broker.Port()), "--mqtt-topic", "bench9"},
            std::move(store));
    EXPECT_EQ(r.code, kExitOk) << r.err;

    // A password left in the address works, with a warning that never repeats it.
    r = Run({"run", "--seconds", "2", "--no-files", "--mqtt",
             "mqtt://bench:Pw-from-file@127.0.0.1:" + std::to_string(broker.Port()),
             "--mqtt-topic", "bench9"},
            Store());
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_NE(r.err.find("warning: the MQTT password is in the broker's address"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Pw-from-file"), std::string::npos) << r.err;

    std::ofstream(dir / "pw") << "Wrong-pw\n";
    r = Run({"run", "--seconds", "2", "--no-files", "--mqtt", url, "--mqtt-topic", "bench9",
             "--mqtt-password-file", (dir / "pw").string()},
            Store());
    EXPECT_EQ(r.code, kExitIncomplete) << r.err;
    EXPECT_NE(r.err.find("waiting does not mend this"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("when the connection is back"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Wrong-pw"), std::string::npos) << r.err;
}

TEST_F(RunStream, EveryRecordOfTheFilesReachesTheBroker) {
    testing_stream::CTestBroker broker;
    ASSERT_TRUE(broker.Start());
    testing_stream::CTestSubscriber sub;
    ASSERT_TRUE(sub.Connect(broker.Port(), "bench7/#"));
    Result r =
        Run({"run", "--seconds", "3", "--mqtt", broker.Url(), "--mqtt-topic", "bench7/"}, Store());
    ASSERT_EQ(r.code, kExitOk) << r.err;
    const auto files = FileRecords();
    // The records, start and stop, and "online" and "offline" on the status topic.
    ASSERT_TRUE(sub.WaitFor(files.size() + 4, 15000)) << sub.Messages().size() << r.err;
    std::set<std::pair<std::uint32_t, std::uint32_t>> published;
    std::vector<std::string> events, presence;
    for (const auto& m : sub.Messages()) {
        if (m.topic == "bench7/status") {
            presence.push_back(m.payload);
            continue;
        }
        const auto j = nlohmann::json::parse(m.payload);
        if (m.topic == "bench7/experiment") {
            events.push_back(j["event"]);
            continue;
        }
        EXPECT_EQ(m.topic, "bench7/" + std::to_string(j["address"].get<int>()) + "/record");
        published.insert({j["address"].get<std::uint32_t>(), j["time"].get<std::uint32_t>()});
    }
    EXPECT_EQ(events, (std::vector<std::string>{"start", "stop"}));
    EXPECT_EQ(presence, (std::vector<std::string>{"online", "offline"}));
    EXPECT_EQ(published, files);
    EXPECT_NE(r.err.find("MQTT: connected to the broker"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("records published to bench7/"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("records published"), std::string::npos) << "the summary stays as it was";
    EXPECT_NE(r.out.find("Device 7001"), std::string::npos) << r.out;
}

TEST_F(RunStream, ABrokerKilledAndStartedAgainMidRunCostsTheFilesNothingAndIsToldOnce) {
    testing_stream::CTestBroker broker;
    ASSERT_TRUE(broker.Start());
    Result r;
    std::thread run([&] {
        r = Run({"run", "--seconds", "7", "--mqtt", broker.Url(), "--mqtt-topic", "bench8"},
                Store());
    });
    std::this_thread::sleep_for(2s);
    broker.Kill();
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(broker.Start());
    run.join();
    // The polling went on: no second of the experiment without its records.
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(r.err.find("records were missed"), std::string::npos) << r.err;
    // One message for the outage, one for each time the broker was there.
    std::size_t down = 0, up = 0;
    for (std::size_t at = 0; (at = r.err.find("MQTT: no connection", at)) != std::string::npos;
         ++at)
        ++down;
    for (std::size_t at = 0;
         (at = r.err.find("MQTT: connected to the broker", at)) != std::string::npos; ++at)
        ++up;
    EXPECT_EQ(down, 1u) << r.err;
    EXPECT_EQ(up, 2u) << r.err;
    EXPECT_NE(r.err.find("1 broker outages"), std::string::npos) << r.err;
    // What was published after the broker came back, the records queued during the outage
    // among them, reached it: the last seconds of every device are in its log.
    const auto files = FileRecords();
    std::map<std::uint32_t, std::uint32_t> lastSecond;
    for (const auto& [address, second] : files)
        lastSecond[address] = std::max(lastSecond[address], second);
    ASSERT_EQ(lastSecond.size(), static_cast<std::size_t>(kDevices));
    const auto topics = broker.ReceivedTopics();
    for (std::uint32_t d = kFirst; d < kFirst + kDevices; ++d) {
        const auto n =
            std::count(topics.begin(), topics.end(), "bench8/" + std::to_string(d) + "/record");
        // Every record but those lost in flight when the broker died (QoS 0): at most a second's.
        EXPECT_GE(n + 2, static_cast<long>(lastSecond[d]) + 1) << d;
    }
}

}  // namespace
}  // namespace dravmer::cli
