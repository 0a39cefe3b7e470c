#include "localservice/LocalService.h"
#include "localservice/ServiceDatabase.h"
#include "service/Json.h"
#include "support/EarlierDatabase.h"
#include "support/SignedUp.h"

#include <httplib.h>
#include <sqlite3.h>

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using vardeen::Json;
using vardeen::LocalService;
using vardeen::ServiceDatabase;

Q_DECLARE_METATYPE(std::string)

namespace {

using Clock = std::function<std::chrono::system_clock::time_point()>;

const std::string kNurse = "Nurse.Ada@Clinic.example";
const std::string kOther = "nurse.bo@clinic.example";

// A data folder whose database the service made before it kept sign-ins: schema
// version 3, without their table.
void writeDatabaseBeforeSignIns(const QString& dataDir) {
    QVERIFY(QDir().mkpath(dataDir));
    sqlite3* db = nullptr;
    const QByteArray file = QFile::encodeName(dataDir + "/vardeen-service.sqlite3");
    QCOMPARE(sqlite3_open(file.constData(), &db), SQLITE_OK);
    const std::string sql = std::string(kEarlierServiceTables) + "PRAGMA user_version = 3;";
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    QCOMPARE(result, SQLITE_OK);
}

// The sign-ins the database of a data folder keeps; -1 when it cannot be read.
int signInRows(const QString& dataDir) {
    sqlite3* db = nullptr;
    const QByteArray file = QFile::encodeName(dataDir + "/vardeen-service.sqlite3");
    int rows = -1;
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM sign_ins", -1, &statement, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            rows = sqlite3_column_int(statement, 0);
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return rows;
}

// The permission bits of a path, as chmod takes them.
unsigned modeOf(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777
                                                                    : 01000000;
}

// Sets the umask while it lives.
class Umask {
public:
    explicit Umask(mode_t mask)
        : before_(::umask(mask)) {}
    ~Umask() { ::umask(before_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t before_;
};

// The service on a data folder, with its log lines kept and, when given, its clock.
class Running {
public:
    explicit Running(const QString& dataDir, Clock clock = {}) {
        LocalService::Options options;
        if (clock) {
            options.clock = std::move(clock);
        }
        options.woundModel = VARDEEN_WOUND_MODEL;
        options.modelChecker = VARDEEN_SERVICE_PROGRAM;
        options.dataDir = dataDir.toStdString();
        options.port = 0;
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        };
        service_ = std::make_unique<LocalService>(options);
        const auto port = service_->start();
        port_ = port.ok() ? *port.value : 0;
    }

    int port() const { return port_; }
    int identity(const std::string& operation, const Json& body) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30, 0);
        const auto reply =
            client.Post(("/identitytoolkit.googleapis.com/v1/accounts:" + operation).c_str(),
                        {{"X-Goog-Api-Key", "local-test-key"}}, vardeen::writeWireJson(body),
                        "application/json");
        return reply ? reply->status : 0;
    }
    // The status of a fetch of `user`'s record with the sign-in `token`.
    int fetch(const std::string& user, const std::string& token) {
        httplib::Client client("127.0.0.1", port_);
        Json request = Json::object();
        request["action"] = "fetch";
        request["user"] = user;
        request["plan_type"] = "";
        const auto reply =
            client.Post("/update", bearer(token), vardeen::wrapBody(request), "application/json");
        return reply ? reply->status : 0;
    }
    // The log lines that mention the data folder.
    std::vector<std::string> folderLines() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> found;
        for (const auto& line : lines_) {
            if (line.find("data folder") != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::unique_ptr<LocalService> service_;
    int port_ = 0;
};

// The service program, started as a child whose files may not grow past `maxFileBytes`
// and with the signal that limit raises at its default action, as a program starts.
class LimitedProgram {
public:
    LimitedProgram(const QString& dataDir, rlim_t maxFileBytes) {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        const QByteArray data = QFile::encodeName(dataDir);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            std::signal(SIGXFSZ, SIG_DFL);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = maxFileBytes;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::execl(VARDEEN_SERVICE_PROGRAM, VARDEEN_SERVICE_PROGRAM, "--port", "0", "--data",
                    data.constData(), "--model", VARDEEN_WOUND_MODEL, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // The first line tells the port: "listening on http://127.0.0.1:N".
        FILE* lines = ::fdopen(out[0], "r");
        char line[256] = {};
        if (lines && std::fgets(line, sizeof line, lines)) {
            std::sscanf(line, "listening on http://127.0.0.1:%d", &port_);
        }
        if (lines) {
            std::fclose(lines);
        }
    }
    ~LimitedProgram() {
        if (pid_ > 0 && !ended()) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, &status_, 0);
        }
    }
    LimitedProgram(const LimitedProgram&) = delete;
    LimitedProgram& operator=(const LimitedProgram&) = delete;

    int port() const { return port_; }
    bool ended() {
        if (!done_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
            done_ = true;
        }
        return done_;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int status_ = 0;
    bool done_ = false;
};

} // namespace

// What vardeen-service leaves on disk: who may read it, and how surely it is there.
class TestServiceFiles : public QObject {
    Q_OBJECT

private slots:
    // An account, a user record, a doctor list and a reset mail: whatever the umask, and
    // whatever the permissions of a folder and a database left from before, only the
    // service's user may read them.
    void filesAreForTheOwnerAlone_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("new data folder") << false;
        QTest::newRow("folder and database open to others") << true;
    }
    void filesAreForTheOwnerAlone() {
        QFETCH(bool, existing);
        const Umask mask(022);
        QTemporaryDir parent;
        const QString data = parent.filePath("data");
        if (existing) {
            QVERIFY(QDir().mkdir(data));
            QVERIFY(::chmod(QFile::encodeName(data).constData(), 0755) == 0);
            QFile database(data + "/vardeen-service.sqlite3");
            QVERIFY(database.open(QIODevice::WriteOnly));
            database.close();
            QCOMPARE(modeOf(database.fileName()), 0644u);
        }
        Running service(data);
        QVERIFY(service.port() > 0);
        Json account = Json::object();
        account["email"] = "private@clinic.example";
        account["password"] = "s3cret-pass";
        QCOMPARE(service.identity("signUp", account), 200);
        Json reset = Json::object();
        reset["requestType"] = "PASSWORD_RESET";
        reset["email"] = "private@clinic.example";
        QCOMPARE(service.identity("sendOobCode", reset), 200);

        QCOMPARE(modeOf(data), 0700u);
        int files = 0;
        QDirIterator it(data, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const bool folder = it.fileInfo().isDir();
            files += folder ? 0 : 1;
            QVERIFY2(modeOf(path) == (folder ? 0700u : 0600u),
                     qPrintable(path + QString(" has mode %1").arg(modeOf(path), 0, 8)));
        }
        // The database with its log and shared memory, the doctor list and the mail.
        QVERIFY2(files >= 5, qPrintable(QString::number(files)));
    }

    // The service changes the permissions of a folder it was given only once, and says so
    // in its log; a folder it makes itself needs no word.
    void changedFolderIsLoggedOnce() {
        QTemporaryDir parent;
        const QString made = parent.filePath("made");
        {
            Running service(made);
            QVERIFY(service.port() > 0);
            QVERIFY(service.folderLines().empty());
        }
        const QString given = parent.filePath("given");
        QVERIFY(QDir().mkdir(given));
        QVERIFY(::chmod(QFile::encodeName(given).constData(), 0750) == 0);
        {
            Running service(given);
            QVERIFY(service.port() > 0);
            const auto lines = service.folderLines();
            QCOMPARE(lines.size(), std::size_t(1));
            QVERIFY2(lines[0].find("0750") != std::string::npos &&
                         lines[0].find("0700") != std::string::npos,
                     lines[0].c_str());
        }
        QCOMPARE(modeOf(given), 0700u);
        Running again(given);
        QVERIFY(again.port() > 0);
        QVERIFY(again.folderLines().empty());
    }

    // Past the file-size limit the database cannot grow: the sign-up that needs it fails
    // with 500, as on a full disk, and the service goes on serving.
    void writesPastTheFileSizeLimitFailAndTheServiceLives() {
        QTemporaryDir parent;
        LimitedProgram program(parent.filePath("data"), 64 * 1024);
        QVERIFY(program.port() > 0);
        httplib::Client client("127.0.0.1", program.port());
        client.set_read_timeout(30, 0);
        int refused = 0;
        for (int i = 0; i < 40 && refused == 0; ++i) {
            Json account = Json::object();
            account["email"] = "nurse" + std::to_string(i) + "@clinic.example";
            account["password"] = "s3cret-pass";
            const auto reply = client.Post("/identitytoolkit.googleapis.com/v1/accounts:signUp",
                                           {{"X-Goog-Api-Key", "local-test-key"}},
                                           vardeen::writeWireJson(account), "application/json");
            QVERIFY2(reply, "the service gave no reply");
            QVERIFY2(reply->status == 200 || reply->status == 500,
                     std::to_string(reply->status).c_str());
            refused += reply->status == 500 ? 1 : 0;
        }
        QCOMPARE(refused, 1);
        QVERIFY(!program.ended());
        const auto doctors = client.Get("/doclist");
        QVERIFY(doctors);
        QCOMPARE(doctors->status, 200);
    }

    // A service started again on the same data folder honours the sign-ins the one before
    // issued, for the account each was issued for, until they expire: a nurse signed in
    // before the restart is served after it.
    void signInsOutliveARestart_data() {
        QTest::addColumn<bool>("folderFromBefore");
        QTest::addColumn<std::string>("user");
        QTest::addColumn<int>("aheadSeconds");
        QTest::addColumn<int>("status");
        QTest::newRow("own record") << false << kNurse << 0 << 200;
        QTest::newRow("own record, a second short of an hour later")
            << false << kNurse << 3599 << 200;
        QTest::newRow("own record, an hour later") << false << kNurse << 3600 << 401;
        QTest::newRow("another user's record") << false << kOther << 0 << 403;
        QTest::newRow("data folder from before sign-ins were kept") << true << kNurse << 0 << 200;
    }
    void signInsOutliveARestart() {
        QFETCH(bool, folderFromBefore);
        QFETCH(std::string, user);
        QFETCH(int, aheadSeconds);
        QFETCH(int, status);
        QTemporaryDir parent;
        const QString data = parent.filePath("data");
        if (folderFromBefore) {
            writeDatabaseBeforeSignIns(data);
        }
        const auto start = std::chrono::system_clock::now();
        std::string token;
        {
            Running first(data, [start] { return start; });
            QVERIFY(first.port() > 0);
            token = signUpWithRecord(first.port(), kNurse);
            QVERIFY(!token.empty());
            QVERIFY(!signUpWithRecord(first.port(), kOther).empty());
        }
        Running second(
            data, [start, aheadSeconds] { return start + std::chrono::seconds(aheadSeconds); });
        QVERIFY(second.port() > 0);
        QCOMPARE(second.fetch(user, token), status);
    }

    // Expired sign-ins are not kept: the service deletes them when it starts and when it
    // issues another token.
    void expiredSignInsAreDeleted_data() {
        QTest::addColumn<bool>("restart");
        QTest::addColumn<int>("rows");
        QTest::newRow("at the start of the service") << true << 0;
        QTest::newRow("at the next sign-up") << false << 1;
    }
    void expiredSignInsAreDeleted() {
        QFETCH(bool, restart);
        QFETCH(int, rows);
        QTemporaryDir parent;
        const QString data = parent.filePath("data");
        const auto start = std::chrono::system_clock::now();
        std::atomic<int> aheadSeconds{0};
        const Clock clock = [&] {
            return start + std::chrono::seconds(aheadSeconds.load());
        };
        auto service = std::make_unique<Running>(data, clock);
        QVERIFY(service->port() > 0);
        QVERIFY(!signUpWithRecord(service->port(), kNurse).empty());
        QCOMPARE(signInRows(data), 1);
        aheadSeconds = 3600;
        if (restart) {
            service.reset();
            service = std::make_unique<Running>(data, clock);
            QVERIFY(service->port() > 0);
        } else {
            QVERIFY(!signUpWithRecord(service->port(), kOther).empty());
        }
        QCOMPARE(signInRows(data), rows);
    }

    // An answered sign-up must survive a power cut: every commit syncs the log.
    void accountsAreSyncedAtEveryCommit() {
        QTemporaryDir dir;
        auto opened = ServiceDatabase::open(dir.filePath("vardeen-service.sqlite3").toStdString());
        QVERIFY2(opened.ok(), opened.error.c_str());
        QCOMPARE((*opened.value)->synchronousLevel(), 2);
    }
};

QTEST_GUILESS_MAIN(TestServiceFiles)
#include "test_service_files.moc"
