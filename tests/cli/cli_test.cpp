#include "cli/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace dravmer::cli {
namespace {

struct Run {
    int code;
    std::string out, err;
};

Run Cli(std::vector<std::string> args, CMemorySettingsStore* shared = nullptr) {
    std::ostringstream out, err;
    std::unique_ptr<ISettingsStore> store;
    if (shared) {
        // Forward to a store the test keeps, so effects can be checked afterwards.
        struct Forward : ISettingsStore {
            CMemorySettingsStore& s;
            explicit Forward(CMemorySettingsStore& t) : s(t) {}
            int GetInt(const std::string& a, const std::string& b, int d) const override { return s.GetInt(a, b, d); }
            void SetInt(const std::string& a, const std::string& b, int v) override { s.SetInt(a, b, v); }
            std::string GetString(const std::string& a, const std::string& b, const std::string& d) const override { return s.GetString(a, b, d); }
            void SetString(const std::string& a, const std::string& b, const std::string& v) override { s.SetString(a, b, v); }
            Bytes GetBinary(const std::string& a, const std::string& b) const override { return s.GetBinary(a, b); }
            void SetBinary(const std::string& a, const std::string& b, const Bytes& v) override { s.SetBinary(a, b, v); }
            bool Contains(const std::string& a, const std::string& b) const override { return s.Contains(a, b); }
        };
        store = std::make_unique<Forward>(*shared);
    } else {
        store = std::make_unique<CMemorySettingsStore>();
    }
    int code = RunCli(args, out, err, std::move(store), Language::English);
    return {code, out.str(), err.str()};
}

TEST(CliGlobal, VersionHelpAndUnknownCommand) {
    EXPECT_EQ(Cli({"--version"}).out, "dravmer-cli 05.43\n");
    auto help = Cli({"--help"});
    EXPECT_EQ(help.code, kExitOk);
    EXPECT_NE(help.out.find("--config FILE"), std::string::npos);
    EXPECT_NE(help.out.find("settings dump"), std::string::npos);
    auto bad = Cli({"frobnicate"});
    EXPECT_EQ(bad.code, kExitUsage);
    EXPECT_NE(bad.err.find("unknown command"), std::string::npos);
    EXPECT_EQ(Cli({"--config"}).code, kExitUsage);
}

TEST(CliGlobal, OutputThatCannotBeWrittenIsAFailure) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"settings", "dump"}, std::vector<std::string>{"--help"}}) {
        std::ofstream full("/dev/full");
        std::ostringstream err;
        EXPECT_EQ(
            RunCli(args, full, err, std::make_unique<CMemorySettingsStore>(), Language::English),
            kExitFailure)
            << args[0];
        EXPECT_NE(err.str().find("output could not be written"), std::string::npos);
    }
}

TEST(CliSettings, DumpGetSetWithClearErrors) {
    CMemorySettingsStore store;
    auto dump = Cli({"settings", "dump"}, &store);
    EXPECT_NE(dump.out.find("ExperimentSettings/SignToTable=0003336666663333333333333333333333333333333\n"),
              std::string::npos);
    EXPECT_NE(dump.out.find("WindowPos/cy=400\n"), std::string::npos);
    EXPECT_EQ(Cli({"settings", "set", "ExperimentSettings/strPeriod", "1"}, &store).code, kExitOk);
    EXPECT_EQ(Cli({"settings", "get", "ExperimentSettings/strPeriod"}, &store).out, "1\n");
    auto bad = Cli({"settings", "set", "WindowPos/cx", "wide"}, &store);
    EXPECT_EQ(bad.code, kExitFailure);
    EXPECT_NE(bad.err.find("whole numbers from 0 to 100000 are allowed"), std::string::npos)
        << bad.err;
    EXPECT_EQ(Cli({"settings", "get", "Nope/x"}, &store).code, kExitFailure);
    EXPECT_EQ(Cli({"settings", "get"}, &store).code, kExitUsage);
}

TEST(CliSettings, TheWindowsStreamSettingsAreReadSetAndDumpedWithoutThePassword) {
    CMemorySettingsStore store;
    const auto dump = Cli({"settings", "dump"}, &store);
    for (const char* key : {"Stream/MqttUrl=\n", "Stream/MqttTopic=\n", "Stream/MqttUser=\n",
                            "Stream/MqttPasswordFile=\n", "LoadPath/LoadPath=\n"})
        EXPECT_NE(dump.out.find(key), std::string::npos) << key;
    struct Case {
        const char* key;
        const char* value;
        bool taken;
        const char* shown;  // what get prints back when taken
    };
    const Case cases[] = {
        {"Stream/MqttUrl", "mqtt://lab-broker:1884", true, "mqtt://lab-broker:1884"},
        {"Stream/MqttUrl", "mqtt://bench:Hidden9@lab-broker", true, "mqtt://bench:***@lab-broker"},
        {"Stream/MqttUrl", "mqtts://lab-broker", false, ""},
        {"Stream/MqttUrl", "mqtt://bench:Hidden9@lab-broker:0", false, ""},
        {"Stream/MqttUrl", "", true, ""},
        {"Stream/MqttTopic", "lab/bench3", true, "lab/bench3"},
        {"Stream/MqttTopic", "$SYS/bench", false, ""},
        {"Stream/MqttTopic", "lab/#", false, ""},
        {"Stream/MqttUser", "bench", true, "bench"},
        {"Stream/MqttPasswordFile", "/etc/dravmer/mqtt-password", true, "/etc/dravmer/mqtt-password"},
        {"GraphSettings/m_nNumOfCellHoriz", "12", true, "12"},
        {"GraphSettings/m_nNumOfCellHoriz", "40", false, ""},
        {"GraphSettings/GrInfoParameter7", "42", true, "42"},
        {"LoadPath/LoadPath", "/srv/lab", true, "/srv/lab"},
    };
    for (const Case& c : cases) {
        const auto set = Cli({"settings", "set", c.key, c.value}, &store);
        EXPECT_EQ(set.code, c.taken ? kExitOk : kExitFailure) << c.key << " " << c.value << set.err;
        EXPECT_EQ(set.err.find("Hidden9"), std::string::npos) << set.err;
        if (c.taken) {
            EXPECT_EQ(Cli({"settings", "get", c.key}, &store).out, c.shown + std::string("\n"));
        }
    }
    EXPECT_EQ(store.GetString("Stream", "MqttTopic", ""), "lab/bench3");
    store.SetString("Stream", "MqttUrl", "mqtt://bench:Hidden9@lab-broker");
    EXPECT_EQ(Cli({"settings", "dump"}, &store).out.find("Hidden9"), std::string::npos);
}

// Settings files that cannot be read or written, or hold lines that do not parse.
class CliSettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("dravmer-cfg-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    static ::dravmer::cli::Run Config(const std::filesystem::path& config,
                                      std::vector<std::string> args,
                                      Language language = Language::English) {
        std::ostringstream out, err;
        args.insert(args.begin(), {"--config", config.string()});
        const int code = RunCli(args, out, err, nullptr, language);
        return {code, out.str(), err.str()};
    }
    static std::string Read(const std::filesystem::path& p) {
        std::ifstream f(p);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    std::filesystem::path dir;
};

TEST_F(CliSettingsFile, AFileThatCannotBeReadOrWrittenIsAnErrorNotDefaults) {
    const auto folder = dir / "a-folder";
    std::filesystem::create_directories(folder);
    auto dump = Config(folder, {"settings", "dump"});
    EXPECT_EQ(dump.code, kExitFailure);
    EXPECT_EQ(dump.out, "") << "no defaults passed off as the file's contents";
    EXPECT_NE(dump.err.find("cannot be read"), std::string::npos) << dump.err;
    EXPECT_NE(Config(folder, {"settings", "dump"}, Language::Russian).err.find("не читается"),
              std::string::npos);
    EXPECT_EQ(Config(folder, {"settings", "get", "WindowPos/cx"}).code, kExitFailure);
    EXPECT_EQ(Config(folder, {"settings", "set", "WindowPos/cx", "10"}).code, kExitFailure);

    std::ofstream(dir / "blocker") << "x";
    auto set = Config(dir / "blocker" / "x.ini", {"settings", "set", "WindowPos/cx", "10"});
    EXPECT_EQ(set.code, kExitFailure);
    EXPECT_NE(set.err.find("Settings not written"), std::string::npos) << set.err;
}

TEST_F(CliSettingsFile, LinesThatDoNotParseAreNamedAndKeptInABackupBeforeAWrite) {
    const auto ini = dir / "hand-edited.ini";
    const std::string original = "[WindowPos]\ncx=5\ngarbage line\n[Broken\n";
    std::ofstream(ini) << original;
    auto dump = Config(ini, {"settings", "dump"});
    EXPECT_EQ(dump.code, kExitOk);
    EXPECT_NE(dump.err.find("lines that could not be read: 3, 4."), std::string::npos) << dump.err;
    EXPECT_NE(Config(ini, {"settings", "dump"}, Language::Russian)
                  .err.find("непрочитанные строки: 3, 4."),
              std::string::npos);
    EXPECT_NE(dump.out.find("WindowPos/cx=5\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "hand-edited.ini.bak")) << "reading writes nothing";

    auto set = Config(ini, {"settings", "set", "WindowPos/cy", "7"});
    EXPECT_EQ(set.code, kExitOk) << set.err;
    EXPECT_NE(set.err.find("The original file was saved as " + ini.string() + ".bak"),
              std::string::npos)
        << set.err;
    EXPECT_EQ(Read(dir / "hand-edited.ini.bak"), original);
    EXPECT_EQ(Config(ini, {"settings", "get", "WindowPos/cy"}).out, "7\n");
}

}  // namespace
}  // namespace dravmer::cli
