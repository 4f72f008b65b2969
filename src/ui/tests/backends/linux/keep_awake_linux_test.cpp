// Keep-awake against a private message bus with stand-ins for logind and the screen saver.

#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QProcess>
#include <QThread>

#include "support.hpp"
#include "ui/backends/linux/keep_awake_linux.hpp"

namespace nyra_test_gui::ui {
namespace {

// Has to match the requested reason word for word: the logs below are compared as whole strings.
constexpr const char* kReason =
    "The Nyra test suite needs the system to stay on to complete testing.";

/// A dbus-daemon of the test's own, without service activation.
class PrivateBus {
  public:
    // Writes the configuration, starts the daemon and reads back the address it prints. If the
    // daemon does not start or stays silent for five seconds, address_ stays empty, which SetUp
    // takes as the sign to skip.
    explicit PrivateBus(const std::filesystem::path& folder) {
        const std::filesystem::path config = folder / "bus.conf";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the daemon reads it.
        std::ofstream(config) << "<busconfig><type>session</type>"
                                 "<listen>unix:tmpdir="
                              << folder.string()
                              << "</listen>"
                                 "<auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>";
        // --nofork keeps the daemon a direct child, so that terminate() in the destructor reaches
        // it; --print-address=1 sends the address to standard output, where it is read below.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                       QStringLiteral("--config-file=") + QString::fromStdString(config.string())});
        if (daemon_.waitForStarted(5000) && daemon_.waitForReadyRead(5000)) {
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    ~PrivateBus() {
        daemon_.terminate();
        daemon_.waitForFinished(5000);
    }
    const QString& address() const { return address_; }

  private:
    QProcess daemon_;
    QString address_;
};

class FakeScreenSaver final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
  public:
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

  public slots:
    uint Inhibit(const QString& application, const QString& reason) {
        std::lock_guard lock(mutex_);
        log_.push_back("Inhibit " + application.toStdString() + " / " + reason.toStdString());
        // A fixed cookie, so that the tests can expect exactly "UnInhibit 42" on release.
        return 42;
    }
    void UnInhibit(uint cookie) {
        std::lock_guard lock(mutex_);
        log_.push_back("UnInhibit " + std::to_string(cookie));
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> log_;
};

/// Hands out the write end of a pipe as the lock; the read end sees end-of-file once every
/// copy of the lock is closed.
class FakeLogind final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
  public:
    ~FakeLogind() override {
        if (read_end_ >= 0) ::close(read_end_);
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    int read_end() {
        std::lock_guard lock(mutex_);
        return read_end_;
    }

  public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode) {
        std::lock_guard lock(mutex_);
        log_.push_back("Inhibit " + what.toStdString() + " / " + who.toStdString() + " / " +
                       why.toStdString() + " / " + mode.toStdString());
        int fds[2];
        // A default-constructed descriptor is invalid: the caller gets no lock, and read_end_
        // stays as it was.
        if (::pipe(fds) != 0) return {};
        read_end_ = fds[0];
        // The original write end has to be closed after this. Left open in this process, it would
        // keep the pipe from ever reaching end-of-file, and writers_gone could not see the
        // release.
        QDBusUnixFileDescriptor lock_fd(fds[1]);  // keeps a duplicate
        ::close(fds[1]);
        return lock_fd;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> log_;
    int read_end_ = -1;
};

/// Whether every writer of the pipe behind `read_end` has gone, waiting up to `timeout_ms`.
bool writers_gone(int read_end, int timeout_ms) {
    pollfd p{read_end, POLLIN, 0};
    // 0 is a timeout with a writer still there, a negative result a failed poll; neither counts as
    // gone.
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char byte = 0;
    // At end-of-file read returns 0; a byte waiting in the pipe would make it 1 and the answer
    // false.
    return (p.revents & (POLLHUP | POLLIN)) != 0 && ::read(read_end, &byte, 1) == 0;
}

class KeepAwakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensure_app();
        bus_ = std::make_unique<PrivateBus>(scratch_.path());
        // Leaves service_ null and the thread not started; TearDown runs all the same and has to
        // cope with both.
        if (bus_->address().isEmpty()) GTEST_SKIP() << "dbus-daemon could not be started";
        service_thread_.start();
        // Qt runs an exported object's slots in the thread the object lives in, so this move
        // decides where Inhibit and UnInhibit run.
        screensaver_.moveToThread(&service_thread_);
        logind_.moveToThread(&service_thread_);
        service_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(bus_->address(), QStringLiteral("nyra-test-service")));
        ASSERT_TRUE(service_->isConnected());
    }

    void TearDown() override {
        if (service_) {
            service_->unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
            service_->unregisterObject(QStringLiteral("/org/freedesktop/login1"));
            service_.reset();
        }
        // Qt keeps a named connection until it is disconnected by name. Without these two calls
        // the next test would be handed the old connection, to a daemon that has ended.
        QDBusConnection::disconnectFromBus(QStringLiteral("nyra-test-service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("nyra-test-client"));
        service_thread_.quit();
        service_thread_.wait();
    }

    void offer_screensaver() {
        ASSERT_TRUE(service_->registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                             &screensaver_, QDBusConnection::ExportAllSlots));
        // The name comes after the object: as soon as the name is on the bus a client may call,
        // and the path has to answer by then.
        ASSERT_TRUE(service_->registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }
    void offer_logind() {
        ASSERT_TRUE(service_->registerObject(QStringLiteral("/org/freedesktop/login1"), &logind_,
                                             QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service_->registerService(QStringLiteral("org.freedesktop.login1")));
    }
    // Repeated calls share one connection, since connectToBus returns the one already open under
    // this name.
    QDBusConnection client() {
        return QDBusConnection::connectToBus(bus_->address(), QStringLiteral("nyra-test-client"));
    }

    // Declared before bus_ and so destroyed after it: the daemon's configuration and socket are in
    // this folder.
    testing::ScratchDir scratch_;
    std::unique_ptr<PrivateBus> bus_;
    QThread service_thread_;
    FakeScreenSaver screensaver_;
    FakeLogind logind_;
    std::unique_ptr<QDBusConnection> service_;
};

TEST_F(KeepAwakeTest, HoldsTheSleepLockAndTheScreenSaverUntilReleased) {
    offer_logind();
    offer_screensaver();
    // One private bus plays both parts here: the system bus (first argument) and the session bus
    // (second).
    KeepAwake keep_awake(std::make_unique<DbusKeepAwakeRequest>(client(), client()));

    keep_awake.take();
    keep_awake.take();  // held already: nothing is asked twice
    EXPECT_TRUE(keep_awake.held());
    EXPECT_EQ(logind_.log(), std::vector<std::string>{std::string("Inhibit sleep:idle / Nyra "
                                                                  "Integrity / ") +
                                                      kReason + " / block"});
    ASSERT_GE(logind_.read_end(), 0);
    EXPECT_FALSE(writers_gone(logind_.read_end(), 0));
    // The sleep lock alone lets the display blank; the screen saver is asked as well.
    EXPECT_EQ(screensaver_.log(),
              std::vector<std::string>{std::string("Inhibit Nyra Integrity / ") + kReason});

    keep_awake.release();
    EXPECT_FALSE(keep_awake.held());
    // Passes only when every copy of the write end is closed, wherever it is held, so up to five
    // seconds are allowed.
    EXPECT_TRUE(writers_gone(logind_.read_end(), 5000));
    EXPECT_EQ(screensaver_.log(),
              (std::vector<std::string>{std::string("Inhibit Nyra Integrity / ") + kReason,
                                        "UnInhibit 42"}));
    keep_awake.release();  // not held: nothing more is sent
    EXPECT_EQ(screensaver_.log().size(), 2u);
}

TEST_F(KeepAwakeTest, MissingSessionBusIsNoError) {
    offer_logind();
    // A QDBusConnection made from a name that was never connected is a disconnected one, which
    // stands for the absent session bus.
    KeepAwake keep_awake(std::make_unique<DbusKeepAwakeRequest>(
        client(), QDBusConnection(QStringLiteral("nyra-test-absent"))));
    keep_awake.take();
    EXPECT_TRUE(keep_awake.held());
    ASSERT_EQ(logind_.log().size(), 1u);
    keep_awake.release();
    EXPECT_TRUE(writers_gone(logind_.read_end(), 5000));
}

TEST_F(KeepAwakeTest, FallsBackToTheScreenSaverWithoutLogind) {
    struct Case {
        const char* what;
        bool system_bus;
    };
    offer_screensaver();
    for (const Case c : {Case{"no logind on the system bus", true}, Case{"no system bus", false}}) {
        SCOPED_TRACE(c.what);
        // The log runs on across both cases, so each checks only its own two entries: 0 and 1 in
        // the first, where `before` is 0, then 2 and 3 in the second.
        const std::size_t before = screensaver_.log().size();
        {
            KeepAwake keep_awake(std::make_unique<DbusKeepAwakeRequest>(
                c.system_bus ? client() : QDBusConnection(QStringLiteral("nyra-test-absent")),
                client()));
            keep_awake.take();
            EXPECT_TRUE(keep_awake.held());
        }  // released when it goes
        const std::vector<std::string> log = screensaver_.log();
        ASSERT_EQ(log.size(), before + 2);
        EXPECT_EQ(log[before], std::string("Inhibit Nyra Integrity / ") + kReason);
        EXPECT_EQ(log[before + 1], "UnInhibit 42");
    }
    // logind_ was never put on the bus in this test, so its slot must not have run.
    EXPECT_TRUE(logind_.log().empty());
}

}  // namespace
}  // namespace nyra_test_gui::ui

#include "keep_awake_linux_test.moc"
