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

// Sends one request synchronously: a wait cursor shows and user input is held off until
// it returns. https is verified; plain http is allowed to loopback hosts only. `what`
// names the request in the failure text, which never carries a body or a header value.
Outcome<HttpReply> httpRequest(const QString& what, const QByteArray& method, const QUrl& url,
                               const QByteArray& body, const HttpHeaders& headers,
                               RequestKind kind);

} // namespace vardeen
