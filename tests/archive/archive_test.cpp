// The archive on both back ends: files in, files out, nothing lost, nothing doubled, nothing
// half-written.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <cstring>
#include <limits>

#include "archive/archive_io.h"
#include "archive/db.h"
#include "archive_fixture.h"
#include "files/experiment_scan.h"
#include "measure/param_catalog.h"

namespace dravmer::testing_archive {
namespace {

SArchivedExperiment FromFolder(const fs::path& folder, int group = 0) {
    CExperimentList list;
    list.Scan(folder.string());
    SGroupDescription d = list.Describe(group);
    SArchivedExperiment e;
    std::string error;
    EXPECT_EQ(ExperimentFromFiles(d.files, d.time, d.label, SArchiveDefaults(), e, error),
              kArchiveOk)
        << error;
    return e;
}

class ArchiveBackend : public ArchiveTest {};

TEST_P(ArchiveBackend, FilesComeBackByteForByteAndStatisticsAreQueryable) {
    for (bool text : {false, true}) {
        SCOPED_TRACE(text ? "txt" : "adc");
        const fs::path in = dir / (text ? "in-txt" : "in-adc");
        auto paths = WriteExperiment(in, "261206", text ? 8 : 7, {101, 102, 999999}, 700, text);
        SArchivedExperiment e = FromFolder(in);
        ASSERT_EQ(e.devices.size(), 3u);
        auto archive = OpenArchive();
        ASSERT_TRUE(archive);
        std::int64_t id = 0;
        ASSERT_EQ(archive->Add(e, id), kArchiveOk) << archive->LastError();

        SArchivedExperiment back;
        ASSERT_EQ(archive->Get(id, back), kArchiveOk) << archive->LastError();
        EXPECT_EQ(back.comment, "Калибровка стенда");
        EXPECT_EQ(back.columns, e.columns);
        const fs::path out = dir / (text ? "out-txt" : "out-adc");
        std::vector<std::string> written;
        std::string error;
        ASSERT_EQ(ExportExperiment(back, out.string(), "", written, error), kArchiveOk) << error;
        ASSERT_EQ(written.size(), 4u);  // three devices and the label
        for (const auto& p : paths) {
            std::string name = fs::path(p).filename().string();
            EXPECT_EQ(ReadAll((out / name).string()), ReadAll(p)) << name;
        }
        EXPECT_EQ(ReadAll((out / LabelFileName("261206", text ? 8 : 7)).string()),
                  ReadAll((in / LabelFileName("261206", text ? 8 : 7)).string()));

        // The statistics rows are the recomputed statistics of the loaded file.
        CDeviceData store;
        ASSERT_EQ(LoadExperimentFile(store, paths[1]), 1);
        store.CalcAll();
        for (StatKind kind : {StatKind::Average, StatKind::Sigma, StatKind::NoiseE, StatKind::Max}) {
            std::vector<SHistoryRow> rows;
            ASSERT_EQ(archive->History(102, 23, kind, rows), kArchiveOk);
            ASSERT_EQ(rows.size(), text ? 2u : 1u);
            auto row = std::find_if(rows.begin(), rows.end(),
                                    [&](const SHistoryRow& h) { return h.id == id; });
            ASSERT_NE(row, rows.end());
            EXPECT_EQ(row->value, store.GetStatValue(kind, 23)) << StatKindName(kind);
        }
        // Loaded straight from the archive, the store is the one the file gives.
        CDeviceData fromArchive;
        ASSERT_TRUE(FillStoreFromArchive(back, 1, fromArchive));
        ASSERT_EQ(fromArchive.GetCount(), store.GetCount());
        EXPECT_EQ(fromArchive.Title(), StoreTitle("261206", text ? 8 : 7, 102));
        for (int i = 0; i < store.GetCount(); i += 37) {
            double a[43], b[43];
            GetAllParams(store.GetSample(i), a);
            GetAllParams(fromArchive.GetSample(i), b);
            for (int p = 0; p < 43; ++p) ASSERT_EQ(a[p], b[p]) << "record " << i << " param " << p;
        }
        fromArchive.CalcAll();
        for (int p = kStatFirstParam; p < 43; ++p)
            EXPECT_EQ(fromArchive.GetStatValue(StatKind::Sigma, p), store.GetStatValue(StatKind::Sigma, p));
        EXPECT_FALSE(FillStoreFromArchive(back, 3, fromArchive));
    }
}

TEST_P(ArchiveBackend, TheSameExperimentTwiceIsKeptOnceWhateverItsFormat) {
    WriteExperiment(dir / "adc", "261207", 1, {11, 12}, 50, false);
    WriteExperiment(dir / "txt", "261207", 1, {11, 12}, 50, true);
    WriteExperiment(dir / "other", "261207", 2, {11, 12}, 50, false);
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    std::int64_t first = 0, again = 0, txt = 0, other = 0;
    ASSERT_EQ(archive->Add(FromFolder(dir / "adc"), first), kArchiveOk);
    EXPECT_EQ(archive->Add(FromFolder(dir / "adc"), again), kArchiveDuplicate);
    EXPECT_EQ(again, first);
    // The .txt files of the same recording are the same experiment.
    EXPECT_EQ(archive->Add(FromFolder(dir / "txt"), txt), kArchiveDuplicate);
    EXPECT_EQ(txt, first);
    EXPECT_EQ(archive->Add(FromFolder(dir / "other"), other), kArchiveOk);
    std::int64_t count = 0;
    ASSERT_EQ(archive->Count(count), kArchiveOk);
    EXPECT_EQ(count, 2);
    // A second bench sharing the archive recognises it too.
    auto second = OpenArchive();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Add(FromFolder(dir / "adc"), again), kArchiveDuplicate);
}

TEST_P(ArchiveBackend, TwoBenchesArchivingTheSameExperimentAtOnceKeepOneCopy) {
    WriteExperiment(dir / "in", "261207", 5, {21, 22, 23}, 60, false);
    SArchivedExperiment e = FromFolder(dir / "in");
    auto first = OpenArchive();
    auto second = OpenArchive();
    ASSERT_TRUE(first && second);
    std::thread other;
    std::int64_t firstId = 0, secondId = 0;
    int secondCode = 0;
    // The second bench starts while the first is inside its transaction.
    int firstCode = first->Add(e, firstId, [&](int done, int) {
        if (done == 1) {
            other = std::thread([&] { secondCode = second->Add(e, secondId); });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        return true;
    });
    other.join();
    EXPECT_EQ(firstCode, kArchiveOk) << first->LastError();
    EXPECT_EQ(secondCode, kArchiveDuplicate) << second->LastError();
    EXPECT_EQ(secondId, firstId);
    std::int64_t count = 0;
    ASSERT_EQ(first->Count(count), kArchiveOk);
    EXPECT_EQ(count, 1);
}

TEST_P(ArchiveBackend, AKilledArchivingLeavesNoPartialExperiment) {
    WriteExperiment(dir / "in", "261208", 3, {1, 2, 3, 4, 5}, 400, false);
    SArchivedExperiment e = FromFolder(dir / "in");
    ASSERT_TRUE(OpenArchive());  // the schema exists before the child starts
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        std::string error;
        auto a = CArchive::Open(url, code, error);
        std::int64_t id = 0;
        if (a)
            a->Add(e, id, [](int done, int) {
                if (done == 3) ::raise(SIGKILL);  // three devices written, two to go
                return true;
            });
        ::_exit(3);  // never reached when the kill came
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended with " << status;

    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    std::int64_t count = -1;
    ASSERT_EQ(archive->Count(count), kArchiveOk);
    EXPECT_EQ(count, 0);
    std::vector<SHistoryRow> rows;
    ASSERT_EQ(archive->History(1, 23, StatKind::Average, rows), kArchiveOk);
    EXPECT_TRUE(rows.empty()) << "statistics of a device of the killed experiment remain";
    std::int64_t id = 0;
    EXPECT_EQ(archive->Add(e, id), kArchiveOk) << archive->LastError();
}

TEST_P(ArchiveBackend, AStopLeavesNothingAndTheArchiveStaysUsable) {
    WriteExperiment(dir / "in", "261209", 4, {1, 2, 3}, 30, false);
    SArchivedExperiment e = FromFolder(dir / "in");
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    std::int64_t id = 0;
    EXPECT_EQ(archive->Add(e, id, [](int done, int) { return done < 2; }), kArchiveStopped);
    std::atomic<bool> stop{true};
    EXPECT_EQ(archive->Add(e, id, nullptr, &stop), kArchiveStopped);
    std::int64_t count = -1;
    ASSERT_EQ(archive->Count(count), kArchiveOk);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(archive->Add(e, id), kArchiveOk);
}

TEST_P(ArchiveBackend, ListFiltersAndHistoryRunOldestFirst) {
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    // Archived out of order: the history must follow the experiments' times.
    for (int number : {3, 1, 2}) {
        fs::path in = dir / ("e" + std::to_string(number));
        std::vector<std::uint32_t> devices = {500};
        if (number != 2) devices.push_back(600);
        WriteExperiment(in, "261210", number, devices, 20 + number, false, "");
        SArchivedExperiment e = FromFolder(in);
        e.startTime = 1765300000 + number * 86400;
        std::int64_t id = 0;
        ASSERT_EQ(archive->Add(e, id), kArchiveOk) << archive->LastError();
    }
    std::vector<SHistoryRow> rows;
    ASSERT_EQ(archive->History(600, FindParamByName("UG"), StatKind::Min, rows), kArchiveOk);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].number, 1);
    EXPECT_EQ(rows[1].number, 3);

    std::vector<SArchiveListRow> list;
    ASSERT_EQ(archive->List({}, list), kArchiveOk);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].number, 1);
    EXPECT_EQ(list[2].addresses, (std::vector<std::uint32_t>{500, 600}));
    SArchiveFilter byDevice;
    byDevice.hasDevice = true;
    byDevice.device = 600;
    ASSERT_EQ(archive->List(byDevice, list), kArchiveOk);
    EXPECT_EQ(list.size(), 2u);
    SArchiveFilter range;
    range.from = 1765300000 + 2 * 86400;
    range.to = 1765300000 + 3 * 86400;  // exclusive
    ASSERT_EQ(archive->List(range, list), kArchiveOk);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].number, 2);
}

TEST_P(ArchiveBackend, AnOlderSchemaIsMigratedANewerOneRefused) {
    {
        int code = 0;
        std::string error;
        auto old = CArchive::OpenAtVersion(url, 1, code, error);
        ASSERT_TRUE(old) << error;
        EXPECT_EQ(old->SchemaVersion(), 1);
    }
    WriteExperiment(dir / "in", "261211", 1, {7}, 10, false);
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    EXPECT_EQ(archive->SchemaVersion(), kArchiveSchemaVersion);
    std::int64_t id = 0;
    ASSERT_EQ(archive->Add(FromFolder(dir / "in"), id), kArchiveOk) << archive->LastError();
    archive.reset();

    // A newer program's archive: refused, and its version is not touched.
    std::string error;
    auto raw = GetParam() == "sqlite" ? archive::OpenSqlite(url.substr(7), error)
                                      : archive::OpenPostgres(url, error);
    ASSERT_TRUE(raw) << error;
    ASSERT_TRUE(raw->Exec("UPDATE dravmer_schema SET version = 99"));
    int code = 0;
    EXPECT_FALSE(CArchive::Open(url, code, error));
    EXPECT_EQ(code, kArchiveNewerSchema);
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
    std::vector<archive::SDbRow> rows;
    ASSERT_TRUE(raw->Exec("SELECT version FROM dravmer_schema", {}, &rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].AsInt(), 99);
}

TEST_P(ArchiveBackend, ValuesThatAreNotFloatsAndNotNumbersComeBackExactly) {
    SArchivedExperiment e;
    e.date = "261212";
    e.number = 9;
    e.columns = {0, 1, 3, 4};
    SArchivedDevice d;
    d.address = 77;
    d.recordCount = 3;
    d.values = {0, 1, 0.1, std::nan(""), 1, 2, -1e300, std::numeric_limits<double>::infinity(),
                2, 3, 1.0 / 3.0, 5e-324};
    d.stats[3][4] = std::nan("");
    d.stats[7][4] = 1.0 / 3.0;
    d.hasLinkStat = true;
    d.linkStat[1] = 4000000000u;
    e.devices.push_back(d);
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    std::int64_t id = 0;
    ASSERT_EQ(archive->Add(e, id), kArchiveOk) << archive->LastError();
    SArchivedExperiment back;
    ASSERT_EQ(archive->Get(id, back), kArchiveOk) << archive->LastError();
    ASSERT_EQ(back.devices.size(), 1u);
    const auto& b = back.devices[0];
    ASSERT_EQ(b.values.size(), d.values.size());
    for (std::size_t k = 0; k < d.values.size(); ++k)
        EXPECT_EQ(std::memcmp(&b.values[k], &d.values[k], sizeof(double)), 0) << k;
    EXPECT_TRUE(std::isnan(b.stats[3][4]));
    EXPECT_EQ(b.stats[7][4], 1.0 / 3.0);
    EXPECT_TRUE(b.hasLinkStat);
    EXPECT_EQ(b.linkStat[1], 4000000000u);
}

TEST_P(ArchiveBackend, DamagedRecordsAreReportedNotHandedOut) {
    WriteExperiment(dir / "in", "261213", 2, {31, 32}, 40, false, "");
    auto archive = OpenArchive();
    ASSERT_TRUE(archive);
    std::int64_t id = 0;
    ASSERT_EQ(archive->Add(FromFolder(dir / "in"), id), kArchiveOk);
    std::string error;
    auto raw = GetParam() == "sqlite" ? archive::OpenSqlite(url.substr(7), error)
                                      : archive::OpenPostgres(url, error);
    ASSERT_TRUE(raw) << error;
    ASSERT_TRUE(raw->Exec("UPDATE devices SET records = $1 WHERE address = 32",
                          {archive::SDbValue::Blob(std::string("\x78\x01garbage", 10))}));
    SArchivedExperiment e;
    EXPECT_EQ(archive->Get(id, e), kArchiveBadData);
    EXPECT_NE(archive->LastError().find("device 32"), std::string::npos) << archive->LastError();
    EXPECT_EQ(archive->Get(id + 1000, e), kArchiveNotFound);
}

INSTANTIATE_TEST_SUITE_P(Backends, ArchiveBackend, ::testing::Values("sqlite", "postgresql"),
                         BackendName);

// ---- failures of the database itself ----

TEST(ArchiveOpen, UnreachableAndWrongArchivesSayWhy) {
    int code = 0;
    std::string error;
    EXPECT_FALSE(CArchive::Open("postgresql://dravmer:secret@/x?host=/nonexistent-dravmer", code,
                                error));
    EXPECT_EQ(code, kArchiveUnreachable);
    EXPECT_NE(error.find("cannot open the archive"), std::string::npos) << error;
    EXPECT_EQ(error.find("secret"), std::string::npos) << "the password leaked: " << error;

    EXPECT_FALSE(CArchive::Open("sqlite:/proc/dravmer-no/archive.sqlite", code, error));
    EXPECT_EQ(code, kArchiveUnreachable);

    EXPECT_FALSE(CArchive::Open("mysql://x/y", code, error));
    EXPECT_EQ(code, kArchiveBadUrl);

    // A file that is not a database is refused and not overwritten.
    fs::path junk = fs::temp_directory_path() / ("dravmer-junk-" + std::to_string(::getpid()));
    { std::ofstream(junk) << std::string(4096, 'x'); }
    EXPECT_FALSE(CArchive::Open("sqlite:" + junk.string(), code, error));
    EXPECT_EQ(code, kArchiveUnreachable);
    EXPECT_EQ(ReadAll(junk.string()), std::string(4096, 'x'));
    fs::remove(junk);
}

TEST(ArchiveOpen, RefusedConnectionsOfARealServerAreReported) {
    CTestPostgres& pg = CTestPostgres::Instance();
    ASSERT_TRUE(pg.Running()) << pg.Error();
    int code = 0;
    std::string error;
    // A role the server does not know.
    EXPECT_FALSE(CArchive::Open("postgresql://nosuchuser@/postgres?host=" + pg.SocketDir(), code,
                                error));
    EXPECT_EQ(code, kArchiveUnreachable);
    EXPECT_NE(error.find("nosuchuser"), std::string::npos) << error;
    // A database that does not exist.
    EXPECT_FALSE(CArchive::Open(PostgresUrl(pg.SocketDir(), "nosuchdb"), code, error));
    EXPECT_EQ(code, kArchiveUnreachable);
    EXPECT_NE(error.find("nosuchdb"), std::string::npos) << error;
}

TEST(ArchiveOpen, AConnectionTheServerDropsIsReportedAsLost) {
    CTestPostgres& pg = CTestPostgres::Instance();
    ASSERT_TRUE(pg.Running()) << pg.Error();
    const std::string url = pg.NewDatabaseUrl();
    int code = 0;
    std::string error;
    auto archive = CArchive::Open(url, code, error);
    ASSERT_TRUE(archive) << error;
    // The lab's administrator (or a restart of the server) ends the session.
    auto admin = archive::OpenPostgres(PostgresUrl(pg.SocketDir(), "postgres"), error);
    ASSERT_TRUE(admin) << error;
    const std::string db = url.substr(url.find("@/") + 2, url.find('?') - url.find("@/") - 2);
    ASSERT_TRUE(admin->Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1",
                            {archive::SDbValue::Text(db)}));
    std::vector<SArchiveListRow> rows;
    EXPECT_EQ(archive->List({}, rows), kArchiveUnreachable);
    EXPECT_NE(archive->LastError().find("lost"), std::string::npos) << archive->LastError();
}

TEST(ArchiveUrl, PasswordsNeverReachMessages) {
    EXPECT_EQ(RedactArchiveUrl("postgresql://lab:pw1@db.local/dravmer"),
              "postgresql://lab:***@db.local/dravmer");
    EXPECT_EQ(RedactArchiveUrl("postgresql://db/x?password=pw2&sslmode=require"),
              "postgresql://db/x?password=***&sslmode=require");
    EXPECT_EQ(RedactArchiveUrl("sqlite:/home/a:b@c/archive.sqlite"),
              "sqlite:/home/a:b@c/archive.sqlite");
}

}  // namespace
}  // namespace dravmer::testing_archive
