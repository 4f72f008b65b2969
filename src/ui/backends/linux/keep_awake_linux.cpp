/*
 * Asks two D-Bus services to hold off sleep and the screen saver, and gives each inhibition back
 * on release. take() makes two independent blocking calls, and whatever succeeds is kept in its
 * own optional: a file descriptor from logind, a cookie from the screen saver. release() undoes
 * only what those optionals hold, so a take() that failed in part or altogether needs no special
 * handling. Failures do not reach the caller; at most a debug line tells of them.
 */
#include "keep_awake_linux.hpp"

#include <memory>
#include <utility>

#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include "orvik_logger/logger.hpp"
#include "ui/ui_common.hpp"
#include "version.hpp"

namespace nyra_test_gui::ui {

namespace {
// Applies to each call separately, and the calls block: take() can hold its thread for up to 3000
// ms on logind and as long again on the screen saver, 6 seconds in all.
constexpr int kCallTimeoutMs = 3000;

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

constexpr const char* kScreenSaverService = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kScreenSaverInterface = "org.freedesktop.ScreenSaver";

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}
}  // namespace

std::unique_ptr<KeepAwakeRequest> platform_keep_awake_request() {
    return std::make_unique<DbusKeepAwakeRequest>(QDBusConnection::systemBus(),
                                                  QDBusConnection::sessionBus());
}

DbusKeepAwakeRequest::DbusKeepAwakeRequest(QDBusConnection system_bus, QDBusConnection session_bus)
    : system_bus_(std::move(system_bus)), session_bus_(std::move(session_bus)) {}

void DbusKeepAwakeRequest::take() {
    // The sleep inhibitor keeps the machine up but lets the display blank; the screen saver
    // is asked as well wherever a session bus offers it.
    inhibit_logind();
    inhibit_screensaver();
}

void DbusKeepAwakeRequest::release() {
    // Closing the last descriptor of the lock releases it.
    logind_lock_.reset();
    // Empty when no inhibition was obtained or it has already been given back, so a second
    // release() sends nothing.
    if (screensaver_cookie_) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            text(kScreenSaverService), text(kScreenSaverPath), text(kScreenSaverInterface),
            QStringLiteral("UnInhibit"));
        call << *screensaver_cookie_;
        const QDBusMessage reply = session_bus_.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            ORVIK_DEBUG(kWin32Target, "Screen saver UnInhibit failed: {}",
                        reply.errorMessage().toStdString());
        }
        // Dropped even when UnInhibit failed: the same cookie is not sent twice.
        screensaver_cookie_.reset();
    }
}

void DbusKeepAwakeRequest::inhibit_logind() {
    if (!system_bus_.isConnected()) {
        ORVIK_DEBUG(kWin32Target, "No system bus for a sleep inhibitor");
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        text(kLogindService), text(kLogindPath), text(kLogindManager), QStringLiteral("Inhibit"));
    // The arguments are positional: what to inhibit, who asks, why, and the mode.
    call << QStringLiteral("sleep:idle") << text(kAppName) << text(kKeepAwakeReason)
         << QStringLiteral("block");
    const QDBusMessage reply = system_bus_.call(call, QDBus::Block, kCallTimeoutMs);
    // A timeout or an absent service also arrives here, as an error message. The size check keeps
    // front() below from running on an empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        ORVIK_DEBUG(kWin32Target, "No sleep inhibitor from logind: {}",
                    reply.errorMessage().toStdString());
        return;
    }
    // An argument of another type casts to a default-constructed descriptor, which is invalid and
    // is caught by the next check.
    const auto lock = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().front());
    if (!lock.isValid()) {
        ORVIK_DEBUG(kWin32Target, "logind answered Inhibit without a file descriptor");
        return;
    }
    // Copies share one descriptor, which is closed with the last of them. This member's copy keeps
    // the lock held once `reply` and `lock` go out of scope.
    logind_lock_ = lock;
}

void DbusKeepAwakeRequest::inhibit_screensaver() {
    if (!session_bus_.isConnected()) {
        ORVIK_DEBUG(kWin32Target, "No session bus for a screen saver inhibition");
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(text(kScreenSaverService), text(kScreenSaverPath),
                                       text(kScreenSaverInterface), QStringLiteral("Inhibit"));
    call << text(kAppName) << text(kKeepAwakeReason);
    const QDBusMessage reply = session_bus_.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        ORVIK_DEBUG(kWin32Target, "No screen saver inhibition: {}",
                    reply.errorMessage().toStdString());
        return;
    }
    bool ok = false;
    // toUInt returns 0 when it cannot convert, so only `ok` tells a real cookie of 0 from a
    // failure. Without it, release() would send UnInhibit for a cookie that was never given.
    const quint32 cookie = reply.arguments().front().toUInt(&ok);
    if (!ok) return;
    screensaver_cookie_ = cookie;
}

}  // namespace nyra_test_gui::ui
