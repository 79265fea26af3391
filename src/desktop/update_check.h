// The HTTP client of the About window's update check: plain GET requests with fixed headers,
// cookies kept in memory for the whole run, no proxy, redirects not followed, and a time-out, so
// that a server that never answers cannot hold the check for good. Requests run on the window
// thread's event loop; the window stays usable while they are under way.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;

namespace tolvanix::desktop {

class UpdateHttpClient : public QObject {
  Q_OBJECT

 public:
  struct Result {
    bool ok = false;
    QByteArray body;  // the whole response body when ok
    QString error;    // the error's message otherwise (for a status: its status line)
  };
  using Done = std::function<void(const Result& result)>;

  // The update server's base address: the environment's TOLVANIX_UPDATE_URL when set, else the
  // address the program was built with.
  static QString DefaultBaseUrl();
  static constexpr int kDefaultTimeoutMs = 15000;

  explicit UpdateHttpClient(QObject* parent = nullptr);

  void SetBaseUrl(const QString& base) { base_url_ = base; }
  QString BaseUrl() const { return base_url_; }
  // The longest wait for connecting and for each piece of a response.
  void SetTimeoutMs(int ms) { timeout_ms_ = ms; }

  // Sends GET base + path; done runs once, on this object's thread, with the outcome. A status
  // outside 200..299 (a redirect included) is a failure whose message is the status line.
  void Get(const QString& path, Done done);

 private:
  QNetworkAccessManager* manager_;
  QString base_url_;
  int timeout_ms_ = kDefaultTimeoutMs;
};

}  // namespace tolvanix::desktop
