#pragma once

#include "service/Outcome.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace vardeen {

struct HttpReply {
    int status = 0;
    QByteArray body;
};

// Accounts, user records and the doctor list answer quickly; analyses and trends
// carry whole images and may take long.
enum class RequestKind { Short, Long };

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// Time limits per kind and the bound on a reply body. Tests shorten them; the program
// keeps the defaults.
struct HttpLimits {
    int shortMs = 15 * 1000;
    int longMs = 120 * 1000;
    qint64 maxReplyBytes = qint64{256} * 1024 * 1024;
};
HttpLimits httpLimits();
void setHttpLimits(const HttpLimits& limits);

// The address of `path` ("/update") under a base address that may end in a slash or
// carry a path prefix of its own.
QUrl joinUrl(const QUrl& base, const QString& path);

// Sends one request synchronously: a wait cursor shows and user input is held off until
// it returns. https is verified; plain http is allowed to loopback hosts only. `what`
// names the request in the failure text, which never carries a body or a header value.
Outcome<HttpReply> httpRequest(const QString& what, const QByteArray& method, const QUrl& url,
                               const QByteArray& body, const HttpHeaders& headers,
                               RequestKind kind);

} // namespace vardeen
