// A small HTTPS server on 127.0.0.1 for the update check's tests, living on the test's own
// thread (it answers while the test pumps events). Its certificate is self-signed, made with the
// openssl tool once per process, for "localhost" and 127.0.0.1; a client trusts it only when
// told to (Trust()). Each request is answered as the test's Answer says: a body with a status,
// nothing at all, a body a byte at a time, or a stream of bytes of no announced length.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaro::testing {

struct HttpsAnswer {
  enum class Kind { Body, Never, Slow, Stream };
  Kind kind = Kind::Body;
  int status = 200;
  QByteArray body;
  QByteArray headers;        // extra header lines, each ending in "\r\n"
  int byteIntervalMs = 200;  // Slow: one byte of the body per interval
  qint64 streamBytes = 0;    // Stream: this many bytes, then the connection closes
};

class TestHttpsServer {
 public:
  TestHttpsServer() {
    const auto* cred = Credentials();
    if (!cred) return;
    trust_ = {cred->cert};
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(cred->cert);
    ssl.setPrivateKey(cred->key);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(ssl);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) Serve(s);
    });
    if (!server_.listen(QHostAddress::LocalHost)) return;
    ok_ = true;
  }

  static bool Prepare() { return Files() != nullptr; }

  bool Ok() const { return ok_; }
  // "https://localhost:PORT", the name the certificate carries.
  QUrl Site(const QString& host = QStringLiteral("localhost")) const {
    return QUrl(QStringLiteral("https://%1:%2").arg(host).arg(server_.serverPort()));
  }
  const QList<QSslCertificate>& Trust() const { return trust_; }

  // The answer to a request for `path`; the default serves nothing but 404.
  std::function<HttpsAnswer(const QByteArray& path)> Answer = [](const QByteArray&) {
    HttpsAnswer a;
    a.status = 404;
    a.body = "not here";
    return a;
  };
  int Requests() const { return requests_; }
  QByteArray LastRequest() const { return last_; }

 private:
  struct Credential {
    QSslCertificate cert;
    QSslKey key;
  };

  // The certificate's and key's files, made by the openssl tool at the first call. It forks:
  // call Prepare() in main before any thread starts (ThreadSanitizer refuses a fork later).
  static const QTemporaryDir* Files() {
    static const std::unique_ptr<QTemporaryDir> dir = []() -> std::unique_ptr<QTemporaryDir> {
      auto d = std::make_unique<QTemporaryDir>();
      if (!d->isValid()) return nullptr;
      const std::string command =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
          "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
          d->filePath("key.pem").toStdString() + "' -out '" +
          d->filePath("cert.pem").toStdString() + "' >/dev/null 2>&1";
      if (std::system(command.c_str()) != 0) return nullptr;
      return d;
    }();
    return dir.get();
  }

  static const Credential* Credentials() {
    static const std::optional<Credential> made = []() -> std::optional<Credential> {
      const QTemporaryDir* dir = Files();
      if (!dir) return std::nullopt;
      QFile kf(dir->filePath("key.pem")), cf(dir->filePath("cert.pem"));
      if (!kf.open(QIODevice::ReadOnly) || !cf.open(QIODevice::ReadOnly)) return std::nullopt;
      Credential c{QSslCertificate(cf.readAll(), QSsl::Pem), QSslKey(kf.readAll(), QSsl::Ec)};
      if (c.cert.isNull() || c.key.isNull()) return std::nullopt;
      return c;
    }();
    return made ? &*made : nullptr;
  }

  void Serve(QTcpSocket* socket) {
    auto request = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request] {
      if (request->endsWith("\r\n\r\n")) return;  // answered already
      *request += socket->readAll();
      if (!request->contains("\r\n\r\n")) return;
      ++requests_;
      last_ = *request;
      const QList<QByteArray> first = request->left(request->indexOf("\r\n")).split(' ');
      *request = request->left(request->indexOf("\r\n\r\n") + 4);
      Respond(socket, Answer(first.size() > 1 ? first[1] : QByteArray()));
    });
  }

  static QByteArray Head(const HttpsAnswer& a, bool withLength) {
    QByteArray h = "HTTP/1.1 " + QByteArray::number(a.status) + " X\r\nConnection: close\r\n";
    if (withLength) h += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n";
    return h + a.headers + "\r\n";
  }

  void Respond(QTcpSocket* socket, const HttpsAnswer& a) {
    switch (a.kind) {
      case HttpsAnswer::Kind::Never:
        return;
      case HttpsAnswer::Kind::Body:
        socket->write(Head(a, true) + a.body);
        socket->disconnectFromHost();
        return;
      case HttpsAnswer::Kind::Slow: {
        socket->write(Head(a, true));
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent, body = a.body] {
          if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
          }
          socket->write(body.mid((*sent)++, 1));
        });
        timer->start(a.byteIntervalMs);
        return;
      }
      case HttpsAnswer::Kind::Stream: {
        // No length: the body ends when the connection does; fed as the socket drains.
        socket->write(Head(a, false));
        auto left = std::make_shared<qint64>(a.streamBytes);
        auto feed = [socket, left] {
          if (*left <= 0 || socket->bytesToWrite() >= 256 * 1024) return;
          const qint64 n = std::min<qint64>(*left, 64 * 1024);
          *left -= n;
          socket->write(QByteArray(n, 'x'));
          if (*left <= 0) socket->disconnectFromHost();
        };
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, feed);
        feed();
        return;
      }
    }
  }

  QSslServer server_;
  QList<QSslCertificate> trust_;
  bool ok_ = false;
  int requests_ = 0;
  QByteArray last_;
};

}  // namespace tessaro::testing
