/*
 * Keeps settings as one JSON object in a file under the user's configuration folder. Nothing is
 * cached: a getter reads and parses the file on each call, and the setters go through Write, which
 * reads the whole object, changes one key and replaces the file. Trouble with the file is logged
 * and not reported to the caller, whose getters then give the fallback.
 */
#include <shell/listening/ZQLUserDefaults.h>

#include <zqf/log/ZqLog.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cstdlib>

namespace {

QJsonObject Read() {
  QFile file(QString::fromStdString(ZQLUserDefaults::path()));
  // A missing file is the normal state before the first write, so it gives an empty object without
  // a warning.
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly)) {
    ZqPrintWarning("The user defaults cannot be read: %s", file.errorString().toUtf8().constData());
    return {};
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    ZqPrintWarning("The user defaults in %s are not a JSON object: they are read as empty",
                   ZQLUserDefaults::path().c_str());
    return {};
  }
  return document.object();
}

}  // namespace

std::string ZQLUserDefaults::path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty or relative XDG_CONFIG_HOME fails the test for a leading slash, and .config in the
  // home folder is taken instead.
  QString folder =
      config != nullptr && config[0] == '/' ? QString::fromUtf8(config) : QDir::homePath() + QStringLiteral("/.config");
  QString name = QCoreApplication::applicationName();
  // A slash in the name would split it into further folders.
  if (name.isEmpty() || name.contains('/')) name = QStringLiteral("Velmark-Ruvodezu-Camera");
  return (folder + QStringLiteral("/Brellix/") + name + QStringLiteral("/user-defaults.json")).toStdString();
}

bool ZQLUserDefaults::boolForKey(const std::string& key, bool fallback) {
  const QJsonValue value = Read().value(QString::fromStdString(key));
  // A value of another JSON type counts as absent: the stored string "true" gives the fallback.
  return value.isBool() ? value.toBool() : fallback;
}

std::string ZQLUserDefaults::stringForKey(const std::string& key, const std::string& fallback) {
  const QJsonValue value = Read().value(QString::fromStdString(key));
  return value.isString() ? value.toString().toStdString() : fallback;
}

void ZQLUserDefaults::setBoolForKey(const std::string& key, bool value) { Write(key, value); }

void ZQLUserDefaults::setStringForKey(const std::string& key, const std::string& value) {
  Write(key, QString::fromStdString(value));
}

void ZQLUserDefaults::Write(const std::string& key, const QJsonValue& value) {
  QJsonObject defaults = Read();
  defaults.insert(QString::fromStdString(key), value);
  const QString file = QString::fromStdString(path());
  // QSaveFile does not create missing folders.
  QDir().mkpath(QFileInfo(file).absolutePath());
  // QSaveFile fills a temporary file and replaces the old one on commit, so a write that fails
  // halfway leaves the earlier settings in place.
  QSaveFile out(file);
  if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(defaults).toJson()) < 0 || !out.commit()) {
    ZqPrintWarning("The user defaults cannot be written to %s: %s", file.toUtf8().constData(),
                   out.errorString().toUtf8().constData());
  }
}
