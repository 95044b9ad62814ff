// What the broker's address, its credentials and the topic prefix may be, checked before any
// connection: every prefix MQTT does not allow is refused with its reason, the password is
// percent-decoded, taken from a file or the environment first, and never repeated in a reason.
#include <gtest/gtest.h>
#include <mosquitto.h>

#include <filesystem>
#include <fstream>

#include "stream/mqtt_publisher.h"

namespace dravmer {
namespace {

namespace fs = std::filesystem;

struct PrefixCase {
    std::string prefix;
    bool accepted;
    const char* reason;  // a word the refusal holds
};

TEST(MqttTopicPrefix, EveryPrefixMqttDoesNotAllowIsRefusedWithItsReason) {
    const std::vector<PrefixCase> cases = {
        {"lab/bench-3", true, ""},
        {"lab/bench-3///", true, ""},
        {"/lab", true, ""},
        {"lab//x", true, ""},
        {"лаборатория/стенд", true, ""},
        {"lab/\xF0\x9F\x94\xA7", true, ""},  // a four-byte character
        {std::string(kMqttLongestPrefix, 'a'), true, ""},
        {"", false, "empty"},
        {"/", false, "empty"},
        {"lab/+/x", false, "'+'"},
        {"lab/#", false, "'#'"},
        {"$SYS/bench", false, "'$'"},
        {"$share/g", false, "'$'"},
        {std::string(kMqttLongestPrefix + 1, 'a'), false, "65535"},
        {std::string(70000, 'a'), false, "65535"},
        {std::string("lab\0x", 5), false, "NUL"},
        {"lab\x01x", false, "control"},
        {"lab\x7Fx", false, "control"},
        {"lab\xC2\x85x", false, "control"},  // U+0085, a C1 control
        {"lab\xFFx", false, "UTF-8"},
        {"lab\xC3", false, "UTF-8"},             // cut short
        {"lab\xC0\xAF", false, "UTF-8"},         // overlong '/'
        {"lab\xED\xA0\x80", false, "UTF-8"},     // a surrogate
        {"lab\xF4\x90\x80\x80", false, "UTF-8"}, // beyond U+10FFFF
        {"lab\xEF\xBF\xBF", false, "non-character"},
    };
    mosquitto_lib_init();
    for (const auto& c : cases) {
        const std::string shown = c.prefix.size() > 40 ? c.prefix.substr(0, 40) + "…" : c.prefix;
        std::string prefix = c.prefix, error;
        const bool ok = CheckMqttTopicPrefix(prefix, error);
        EXPECT_EQ(ok, c.accepted) << shown << ": " << error;
        if (!c.accepted) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << shown << ": " << error;
            EXPECT_LT(error.size(), 300u) << "a long prefix is not repeated whole";
            continue;
        }
        // What is taken, libmosquitto takes for every topic made of it.
        for (const char* suffix : {"/4294967295/record", "/experiment", "/status"}) {
            const std::string topic = prefix + suffix;
            EXPECT_EQ(mosquitto_pub_topic_check2(topic.c_str(), topic.size()), MOSQ_ERR_SUCCESS)
                << shown;
            EXPECT_EQ(mosquitto_validate_utf8(topic.c_str(), static_cast<int>(topic.size())),
                      MOSQ_ERR_SUCCESS)
                << shown;
        }
    }
}

TEST(MqttUrl, CredentialsArePercentDecodedAndNoReasonRepeatsThePassword) {
    SMqttSettings s;
    std::string error;
    ASSERT_TRUE(ParseMqttUrl("mqtt://bench%40lab:p%3Ass%2Fw@broker:1884", s, error)) << error;
    EXPECT_EQ(s.user, "bench@lab");
    EXPECT_EQ(s.password, "p:ss/w");
    EXPECT_TRUE(s.passwordInUrl);
    ASSERT_TRUE(ParseMqttUrl("mqtt://bench@broker", s, error)) << error;
    EXPECT_EQ(s.user, "bench");
    EXPECT_FALSE(s.passwordInUrl);
    EXPECT_EQ(RedactMqttUrl("mqtt://u:Secret7@broker:1"), "mqtt://u:***@broker:1");
    EXPECT_EQ(RedactMqttUrl("mqtt://broker:1"), "mqtt://broker:1");
    for (const char* bad : {"mqtt://u:Secret7@broker:99999", "http://u:Secret7@broker",
                            "mqtt://u:Secret7@broker/x", "mqtt://u:Secret7%zz@broker",
                            "mqtt://u:Secret7@"}) {
        EXPECT_FALSE(ParseMqttUrl(bad, s, error)) << bad;
        EXPECT_EQ(error.find("Secret7"), std::string::npos) << error;
    }
}

TEST(MqttUrl, ThePasswordComesFromItsFileThenTheEnvironmentThenTheAddress) {
    const fs::path dir = fs::temp_directory_path() / ("dravmer-mqttpw-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "pw") << "from-file\r\nsecond line\n";
    fs::permissions(dir / "pw", fs::perms::owner_read | fs::perms::owner_write);
    std::string error, warning;

    SMqttSettings s;
    ASSERT_TRUE(ParseMqttUrl("mqtt://bench:in-url@broker", s, error));
    ASSERT_TRUE(ApplyMqttCredentials(s, "other", (dir / "pw").string(), "from-env", warning, error));
    EXPECT_EQ(s.user, "bench") << "the address's user name wins";
    EXPECT_EQ(s.password, "from-file") << "the first line, without its line end";
    EXPECT_TRUE(warning.empty()) << warning;

    ASSERT_TRUE(ParseMqttUrl("mqtt://broker", s, error));
    ASSERT_TRUE(ApplyMqttCredentials(s, "bench2", "", "from-env", warning, error));
    EXPECT_EQ(s.user, "bench2");
    EXPECT_EQ(s.password, "from-env");

    ASSERT_TRUE(ParseMqttUrl("mqtt://bench:in-url@broker", s, error));
    ASSERT_TRUE(ApplyMqttCredentials(s, "", "", nullptr, warning, error));
    EXPECT_EQ(s.password, "in-url") << "still works";
    EXPECT_NE(warning.find("ps"), std::string::npos) << warning;
    EXPECT_EQ(warning.find("in-url"), std::string::npos) << warning;

    fs::permissions(dir / "pw", fs::perms::others_read, fs::perm_options::add);
    ASSERT_TRUE(ApplyMqttCredentials(s, "", (dir / "pw").string(), nullptr, warning, error));
    EXPECT_NE(warning.find("every user"), std::string::npos) << warning;

    EXPECT_FALSE(ApplyMqttCredentials(s, "", (dir / "missing").string(), nullptr, warning, error));
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
    fs::remove_all(dir);
}

}  // namespace
}  // namespace dravmer
