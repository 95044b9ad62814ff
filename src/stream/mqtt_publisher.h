#pragma once
// The live stream to an MQTT broker (libmosquitto). Each record goes to PREFIX/<address>/record
// (QoS 0), the experiment's start and stop to PREFIX/experiment (QoS 1, retained), as the JSON
// of stream_record.h.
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

struct SMqttSettings {
    std::string host;
    int port = 1883;
    std::string user, password;  // empty: no user name
    std::string topicPrefix;     // empty: DefaultMqttTopicPrefix()
    std::string clientId;        // empty: "dravmer-<host name>-<process id>"
    int keepaliveSeconds = 30;
    std::size_t capacity = 20000;  // records the queue holds
    int retryMinMs = 500, retryMaxMs = 10000;
    int connectTimeoutMs = 3000;  // for the TCP connection and for the broker's answer to it
};

// "mqtt://HOST[:PORT]" (also "mqtt://USER:PASSWORD@HOST:PORT", "mqtt://[::1]:1883", or the same
// without "mqtt://") into the settings' host, port and user. False, with the reason (in
// `language`), otherwise.
bool ParseMqttUrl(const std::string& url, SMqttSettings& settings, std::string& error,
                  Language language = Language::English);
// A topic prefix one can publish under: no '+' or '#', not empty; trailing '/' removed. False,
// with the reason in `language`, otherwise.
bool CheckMqttTopicPrefix(std::string& prefix, std::string& error,
                          Language language = Language::English);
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
};

struct SMqttStatus {
    MqttState state = MqttState::Connecting;
    std::string broker;       // "HOST:PORT"
    std::string topicPrefix;  // where the records go
    SMqttWhy why;             // Down: why
};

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
    // "HOST:PORT" as the messages name the broker.
    std::string BrokerName() const;

    SMqttStatus Status() const;
    std::uint64_t Published() const { return m_published.load(); }  // records handed to the broker
    std::uint64_t Dropped() const { return m_queue.Dropped(); }
    std::uint64_t Outages() const { return m_outages.load(); }
    std::size_t Queued() const { return m_queue.Size(); }

protected:
    int Run() override;

private:
    struct SSession;
    void SetState(MqttState state, const SMqttWhy& why = {});
    void GoDown(const SMqttWhy& why);
    // One pass of a connected session: publish, wait, read, write. False when it ended.
    bool Serve(SSession& s);

    SMqttSettings m_settings;
    std::function<void(const SMqttStatus&)> m_onStatus;
    CStreamQueue m_queue;
    mutable std::mutex m_statusMutex;
    SMqttStatus m_status;
    std::atomic<bool> m_finishing{false};
    std::atomic<std::int64_t> m_finishDeadlineMs{0};
    std::atomic<std::uint64_t> m_published{0}, m_outages{0};
};

}  // namespace dravmer
