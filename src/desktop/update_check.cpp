/*
 * Sends the update check's GET requests through one QNetworkAccessManager owned by the client and
 * turns each finished reply into a Result for the caller's callback. The base address is read from
 * the environment or the build when the client is constructed, and SetBaseUrl can replace it
 * before Get is called. Each Get builds its own request and its own finished handler, so several
 * requests may be under way at once.
 */
#include "desktop/update_check.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#ifndef TOLVANIX_UPDATE_URL
// Used only when the build does not define TOLVANIX_UPDATE_URL itself; the environment variable of
// the same name still overrides it at run time.
#define TOLVANIX_UPDATE_URL "http://update.tolvanix.invalid"
#endif

namespace tolvanix::desktop {

QString UpdateHttpClient::DefaultBaseUrl() {
  // An empty value counts as unset, so it falls back to the built-in address.
  const QByteArray from_env = qgetenv("TOLVANIX_UPDATE_URL");
  if (!from_env.isEmpty()) return QString::fromUtf8(from_env);
  return QStringLiteral(TOLVANIX_UPDATE_URL);
}

UpdateHttpClient::UpdateHttpClient(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)), base_url_(DefaultBaseUrl()) {
  // Requests go straight to the server, whatever proxy the system or application has set.
  manager_->setProxy(QNetworkProxy::NoProxy);
  // The default jar keeps cookies in memory only, for as long as the program runs.
  manager_->setCookieJar(new QNetworkCookieJar(manager_));
}

void UpdateHttpClient::Get(const QString& path, Done done) {
  QString base = base_url_;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  QNetworkRequest request{QUrl(base + path)};
  // With the manual policy a 3xx reply finishes as it is and falls into the non-2xx branch below,
  // failing with its status line.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                       QNetworkRequest::AlwaysNetwork);
  request.setRawHeader("Accept", "text/html, */*");
  request.setHeader(QNetworkRequest::UserAgentHeader,
                    QByteArrayLiteral("Mozilla/3.0 (compatible; Indy Library)"));
  request.setTransferTimeout(timeout_ms_);

  QNetworkReply* reply = manager_->get(request);
  // The reply is captured by pointer; deleteLater frees it only after this handler returns, so
  // reading it below remains valid.
  connect(reply, &QNetworkReply::finished, this, [reply, done = std::move(done)] {
    reply->deleteLater();
    Result result;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status attribute means no HTTP response arrived at all, as after a refused connection or
    // a time-out, which the outer else branches handle.
    if (status.isValid()) {
      const int code = status.toInt();
      if (code >= 200 && code <= 299) {
        if (reply->error() == QNetworkReply::NoError) {
          result.ok = true;
          result.body = reply->readAll();
        } else {  // the body broke off or timed out half-way
          result.error = reply->error() == QNetworkReply::OperationCanceledError
                             ? QStringLiteral("Read timed out.")
                             : reply->errorString();
        }
      } else {
        const QString reason =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        // Example: status 404 with reason "Not Found" gives "HTTP/1.1 404 Not Found"; with no
        // reason phrase, only "HTTP/1.1 404".
        result.error = QStringLiteral("HTTP/1.1 %1").arg(code);
        if (!reason.isEmpty()) result.error += QLatin1Char(' ') + reason;
      }
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
      // Only the time-out cancels a request of this client.
      result.error = QStringLiteral("Read timed out.");
    } else {
      result.error = reply->errorString();
    }
    done(result);
  });
}

}  // namespace tolvanix::desktop
