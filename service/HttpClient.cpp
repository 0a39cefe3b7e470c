#include "service/HttpClient.h"

#include "service/ServiceSupervisor.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>

namespace vardeen {
namespace {

// Created with the default limits on first use. The reference lets setHttpLimits replace the one
// shared copy.
HttpLimits& limitsInUse() {
    static HttpLimits limits;
    return limits;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Both values go into one arg call, so a "%2" inside the first is not taken for a placeholder.
// notSent does the same for requests stopped before any network use.
Outcome<HttpReply> failed(const QString& what, const QString& cause) {
    return Outcome<HttpReply>::failure(
        QStringLiteral("The %1 failed: %2.").arg(what, cause).toStdString());
}

Outcome<HttpReply> notSent(const QString& what, const QString& cause) {
    return Outcome<HttpReply>::failure(
        QStringLiteral("The %1 was not sent: %2.").arg(what, cause).toStdString());
}

// Errors that Qt derives from an HTTP status (400, 404, 500, ...) still carry a whole
// reply; the status's meaning is the caller's concern. Everything else means no usable
// reply arrived.
bool isStatusError(QNetworkReply::NetworkError error) {
    // The comparisons rely on the numeric order of Qt's error codes. A 404 arrives as
    // ContentNotFoundError, inside the first range; a 400 has its code outside both ranges and is
    // named separately. ContentReSendError lies inside the first range but does not stand for a
    // status.
    return error == QNetworkReply::ProtocolInvalidOperationError ||
           (error >= QNetworkReply::ContentAccessDenied &&
            error <= QNetworkReply::UnknownContentError &&
            error != QNetworkReply::ContentReSendError) ||
           (error >= QNetworkReply::InternalServerError &&
            error <= QNetworkReply::UnknownServerError);
}

// The cause in our own words: Qt's error strings can quote the address, and nothing
// that came with the request or the reply belongs in a message.
QString transportCause(QNetworkReply::NetworkError error, const QList<QSslError>& sslErrors) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("the service refused the connection");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("the connection was closed before the reply was complete");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("the service's host name was not found");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("the connection timed out");
    case QNetworkReply::SslHandshakeFailedError:
        // The list is empty when the handshake broke down for a reason other than the certificate.
        // Otherwise the first error is enough to explain the refusal.
        if (!sslErrors.isEmpty()) {
            return QStringLiteral("the service's certificate was not accepted (%1)")
                .arg(sslErrors.first().errorString());
        }
        return QStringLiteral("the secure connection could not be set up");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return QStringLiteral("the network is not available");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("the network proxy could not be used");
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("the service's reply was not valid HTTP");
    // An abort also ends up as a network error, but httpRequest reports its own aborts before it
    // asks for a cause here.
    default:
        return QStringLiteral("a network error occurred (code %1)").arg(static_cast<int>(error));
    }
}

// Whole mebibytes are shortened and everything else stays exact: 268435456 gives "256 MiB", while
// 1572864 leaves a remainder and gives "1572864 bytes".
QString sizeText(qint64 bytes) {
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes >= mebibyte && bytes % mebibyte == 0) {
        return QStringLiteral("%1 MiB").arg(bytes / mebibyte);
    }
    return QStringLiteral("%1 bytes").arg(bytes);
}

// Shows the wait cursor for as long as a request runs, where there is a screen at all.
class WaitCursor {
public:
    WaitCursor()
        : active_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        // Override cursors form a stack, so each set needs exactly one restore. active_ is fixed
        // at construction to keep the pair matched, and copying is disabled because a copy would
        // restore a second time.
        if (active_) {
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        }
    }
    ~WaitCursor() {
        if (active_) {
            QGuiApplication::restoreOverrideCursor();
        }
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool active_;
};

} // namespace

HttpLimits httpLimits() {
    return limitsInUse();
}

// Replaces all the limits together. To change one, start from httpLimits(), which returns a copy.
// A request already running keeps the limits it began with.
void setHttpLimits(const HttpLimits& limits) {
    limitsInUse() = limits;
}

QUrl joinUrl(const QUrl& base, const QString& path) {
    QUrl url = base;
    QString prefix = base.path(QUrl::FullyEncoded);
    // Trailing slashes go because `path` brings its own: "/api/" and "/update" give "/api/update",
    // and a base path of "/" gives "/update". The prefix is read and set in encoded form, so
    // escaped characters in the base stay escaped.
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    url.setPath(prefix + path, QUrl::TolerantMode);
    // A query or fragment on the base address would otherwise be carried into every request.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

namespace {

ServiceSupervisor*& supervisorInUse() {
    static ServiceSupervisor* supervisor = nullptr;
    return supervisor;
}

// How long a request that found no service waits for the supervised one to be seen ending:
// its socket closes a moment before the process is gone.
constexpr int kStoppingMs = 2000;

Outcome<HttpReply> sendRequest(const QString& what, const QByteArray& method, const QUrl& url,
                               const QByteArray& body, const HttpHeaders& headers,
                               RequestKind kind) {
    if (!url.isValid() || url.host().isEmpty()) {
        return notSent(what, QStringLiteral("the service address is not valid"));
    }
    const QString scheme = url.scheme().toLower();
    const bool loopback = isLoopbackHost(url.host());
    if (scheme == QLatin1String("http")) {
        if (!loopback) {
            return notSent(what, QStringLiteral("plain http is allowed only to this computer, "
                                                "other services must use https"));
        }
    } else if (scheme != QLatin1String("https")) {
        return notSent(what, QStringLiteral("the service address must start with https"));
    }
    if (QCoreApplication::instance() == nullptr) {
        return notSent(what, QStringLiteral("no application is running"));
    }

    const HttpLimits limits = limitsInUse();
    const int timeLimitMs = kind == RequestKind::Short ? limits.shortMs : limits.longMs;

    WaitCursor waitCursor;
    QNetworkAccessManager manager;
    if (loopback) {
        // A system proxy must not see, or break, traffic that never leaves this computer.
        manager.setProxy(QNetworkProxy::NoProxy);
    }
    QNetworkRequest request(url);
    for (const auto& header : headers) {
        request.setRawHeader(header.first, header.second);
    }

    QNetworkReply* reply = nullptr;
    if (method == "GET") {
        reply = manager.get(request);
    } else if (method == "POST") {
        reply = manager.post(request, body);
    } else {
        reply = manager.sendCustomRequest(request, method, body);
    }

    HttpReply result;
    bool timedOut = false;
    bool tooLarge = false;
    QList<QSslError> sslErrors;
    const auto abortWhenTooLarge = [&](qint64 size) {
        if (size > limits.maxReplyBytes && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) {
            abortWhenTooLarge(length.toLongLong());
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
        if (tooLarge) {
            return;
        }
        result.body += reply->readAll();
        abortWhenTooLarge(result.body.size());
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [&](const QList<QSslError>& errors) { sslErrors = errors; });

    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, [&] {
        timedOut = true;
        reply->abort();
    });
    timer.start(timeLimitMs);
    if (!reply->isFinished()) {
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    timer.stop();

    if (!tooLarge && reply->isOpen()) {
        result.body += reply->readAll();
        abortWhenTooLarge(result.body.size());
    }
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Deleted here, while the state its handlers write to still exists.
    delete reply;

    if (tooLarge) {
        return failed(
            what,
            QStringLiteral("the reply is larger than %1").arg(sizeText(limits.maxReplyBytes)));
    }
    if (timedOut) {
        return failed(what, QStringLiteral("the service did not answer within %1 seconds")
                                .arg(timeLimitMs / 1000.0));
    }
    if (!status.isValid() || (error != QNetworkReply::NoError && !isStatusError(error))) {
        return failed(what, transportCause(error, sslErrors));
    }
    result.status = status.toInt();
    return Outcome<HttpReply>::success(std::move(result));
}

} // namespace

void setServiceSupervisor(ServiceSupervisor* supervisor) {
    supervisorInUse() = supervisor;
}

ServiceSupervisor* serviceSupervisor() {
    return supervisorInUse();
}

Outcome<HttpReply> httpRequest(const QString& what, const QByteArray& method, const QUrl& url,
                               const QByteArray& body, const HttpHeaders& headers,
                               RequestKind kind) {
    ServiceSupervisor* local = supervisorInUse();
    if (local == nullptr || !local->serves(url)) {
        return sendRequest(what, method, url, body, headers, kind);
    }
    // A service that stopped between requests is started again before this one is sent;
    // one that stopped under it (the request found nobody, or lost its answer) is started
    // again and sent the request once more. Starting takes a while: the wait shows.
    WaitCursor waitCursor;
    for (int attempt = 1;; ++attempt) {
        const Outcome<QUrl> target = local->route(url);
        if (!target.ok()) {
            return failed(what, QString::fromStdString(target.error));
        }
        Outcome<HttpReply> reply = sendRequest(what, method, *target.value, body, headers, kind);
        if (reply.ok() || !local->hasStopped(kStoppingMs)) {
            return reply;
        }
        if (attempt == 2) {
            return failed(what, QString::fromStdString(local->stoppedText()));
        }
    }
}

} // namespace vardeen
