#pragma once
// The live stream to an MQTT broker (libmosquitto). Each record goes to PREFIX/<address>/record
// (QoS 0), the experiment's start and stop to PREFIX/experiment (QoS 1, retained), as the JSON
// of stream_record.h.
//
// The publisher's presence is told on PREFIX/status (QoS 1, retained): "online" at each
// connection, "offline" when it ends, and the broker's last will says "offline" for it when the
// connection breaks without a goodbye (the program killed, the network gone).
//
// Publishing runs on a thread of its own with a bounded queue: the poll threads only queue. A
// broker that is down or goes away is reconnected in the background (retries from half a second
// to ten seconds apart); meanwhile records wait in the queue, the oldest dropped (and counted)
// when it is full. The state is told once per change: one message when the broker is lost, one
// when it is back.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/language.h"
#include "platform/worker_thread.h"
#include "stream/stream_queue.h"

namespace dravmer {

// Where the window keeps the stream's settings (`run --mqtt` takes the user name and password
// file from there too).
inline constexpr const char* kStreamSection = "Stream";
inline constexpr const char* kMqttUrlKey = "MqttUrl";
inline constexpr const char* kMqttTopicKey = "MqttTopic";
inline constexpr const char* kMqttUserKey = "MqttUser";
inline constexpr const char* kMqttPasswordFileKey = "MqttPasswordFile";

struct SMqttSettings {
    std::string host;
    int port = 1883;
    std::string user, password;  // empty: no user name
    bool passwordInUrl = false;  // the password came with the address (anyone sees it in `ps`)
    std::string topicPrefix;     // empty: DefaultMqttTopicPrefix()
    std::string clientId;        // empty: "dravmer-<host name>-<process id>"
    int keepaliveSeconds = 30;
    std::size_t capacity = 20000;  // records the queue holds
    int retryMinMs = 500, retryMaxMs = 10000;
    int connectTimeoutMs = 3000;  // for the TCP connection and for the broker's answer to it
};

// "mqtt://HOST[:PORT]" (also "mqtt://USER:PASSWORD@HOST:PORT", "mqtt://[::1]:1883", or the same
// without "mqtt://") into the settings' host, port and user; the user and password are
// percent-decoded. False, with the reason (in `language`), otherwise; a reason never holds the
// password.
bool ParseMqttUrl(const std::string& url, SMqttSettings& settings, std::string& error,
                  Language language = Language::English);
// The address as it may be shown: a password in it replaced by "***".
std::string RedactMqttUrl(const std::string& url);

// Where the user name and password come from besides the address: the user name given apart
// (when the address has none), and the password from the first line of a file, else from the
// environment's DRAVMER_MQTT_PASSWORD (`envPassword`, null when unset), else the one in the
// address (which puts `warning`: visible to every user in `ps`). False, with the reason, when
// the file cannot be read.
inline constexpr const char* kMqttPasswordEnv = "DRAVMER_MQTT_PASSWORD";
bool ApplyMqttCredentials(SMqttSettings& settings, const std::string& user,
                          const std::string& passwordFile, const char* envPassword,
                          std::string& warning, std::string& error);

// A topic prefix one can publish under: not empty, no '+' or '#', not starting with '$' (topics
// the broker keeps for itself), valid UTF-8 without NUL or control characters, and short enough
// that its longest topic fits MQTT's 65535 bytes; trailing '/' removed. The reason is in
// `language`.
bool CheckMqttTopicPrefix(std::string& prefix, std::string& error,
                          Language language = Language::English);
// The longest prefix CheckMqttTopicPrefix takes, in bytes.
inline constexpr std::size_t kMqttLongestPrefix = 65535 - 18;  // "/4294967295/record"
// "dravmer/<host name>".
std::string DefaultMqttTopicPrefix();
// This host's name as a topic level and client id may hold it (no +, # or /); "bench" unknown.
std::string MqttHostName();

enum class MqttState { Connecting, Connected, Down };

// Why the broker cannot be reached; `system` holds the words of the system or of libmosquitto.
struct SMqttWhy {
    enum class Kind {
        None,
        System,
        AddressNotFound,
        NoAnswer,
        Closed,
        Refused,
        NoConnack,
        NoClient
    };
    Kind kind = Kind::None;
    std::string system;
    // A refusal that no retry mends (wrong user name or password, not authorised): the
    // publisher gives up and its records are not published.
    bool final = false;
};

struct SMqttStatus {
    MqttState state = MqttState::Connecting;
    std::string broker;       // "HOST:PORT"
    std::string topicPrefix;  // where the records go
    SMqttWhy why;             // Down: why
};

// Whether the broker's refusal (its CONNACK code) stands whatever one waits: a bad user name
// or password, not authorised, an identifier or protocol it does not take.
bool MqttRefusalIsFinal(int connackCode);

// The status as the operator reads it: "MQTT: нет связи с брокером HOST:PORT (нет ответа); ...".
std::string WordMqttStatus(const SMqttStatus& status, Language language);

class CMqttPublisher : public IRecordSink, public CWorkerThread {
public:
    // onStatus runs on the publisher's thread, once per change of state.
    explicit CMqttPublisher(SMqttSettings settings,
                            std::function<void(const SMqttStatus&)> onStatus = nullptr);
    ~CMqttPublisher() override;

    void PushRecord(const SStreamRecord& r) override;
    void PushEvent(const SExperimentEvent& e) override;

    // Sends what is queued while the broker is there (up to ms), disconnects and ends.
    void Finish(int ms = 3000);

    const SMqttSettings& Settings() const { return m_settings; }
    std::string RecordTopic(std::uint32_t address) const;
    std::string EventTopic() const;
    std::string StatusTopic() const;
    // "HOST:PORT" as the messages name the broker.
    std::string BrokerName() const;

    SMqttStatus Status() const;
    std::uint64_t Published() const { return m_published.load(); }  // records handed to the broker
    std::uint64_t Dropped() const { return m_queue.Dropped(); }
    std::uint64_t Outages() const { return m_outages.load(); }
    std::size_t Queued() const { return m_queue.Size(); }
    // The broker refused in a way no retry mends; nothing more is published.
    bool GaveUp() const { return m_gaveUp.load(); }

protected:
    int Run() override;

private:
    struct SSession;
    void SetState(MqttState state, const SMqttWhy& why = {});
    void GoDown(const SMqttWhy& why);
    // One pass of a connected session: publish, wait, read, write. False when it ended.
    bool Serve(SSession& s);
    // Publishes "online" or "offline" on the status topic (QoS 1, retained); false on failure.
    bool PublishPresence(SSession& s, bool online);
    // A refusal that no retry mends: told, and everything pushed from now on dropped until the
    // stop or the finish.
    void GiveUp(const SMqttWhy& why);

    SMqttSettings m_settings;
    std::function<void(const SMqttStatus&)> m_onStatus;
    CStreamQueue m_queue;
    mutable std::mutex m_statusMutex;
    SMqttStatus m_status;
    std::atomic<bool> m_finishing{false};
    std::atomic<bool> m_gaveUp{false};
    std::atomic<std::int64_t> m_finishDeadlineMs{0};
    std::atomic<std::uint64_t> m_published{0}, m_outages{0};
};

}  // namespace dravmer
