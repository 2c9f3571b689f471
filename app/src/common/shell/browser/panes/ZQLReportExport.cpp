/*
 * Composes mail and asks for save locations through three replaceable functions: a program runner,
 * a URL opener and a file chooser. composeMail() first runs xdg-email, which can take an
 * attachment, and falls back to a mailto URL if that fails. The functions sit in one shared Seams
 * object, which ScopedSeams changes for its lifetime and then restores.
 */
#include <shell/browser/panes/ZQLReportExport.h>

#include <shell/widgets/ZQLUserFolders.h>

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QStandardPaths>
#include <QUrlQuery>

#include <memory>
#include <utility>

void ZQLReportExport::runProgram(const QString& program, const QStringList& arguments,
                                 std::function<void(bool)> finished) {
  // The process has no parent and outlives this call, so the handlers below delete it. The result
  // arrives through the callback, which needs a running event loop.
  auto* process = new QProcess();
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->setStandardInputFile(QProcess::nullDevice());
  // Both handlers share the callback. Whichever takes it leaves it empty, so it runs at most once.
  auto done = std::make_shared<std::function<void(bool)>>(std::move(finished));
  QObject::connect(process, &QProcess::finished, process, [process, done](int code, QProcess::ExitStatus status) {
    process->deleteLater();
    if (*done) std::exchange(*done, nullptr)(status == QProcess::NormalExit && code == 0);
  });
  QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
    // A program that failed to start emits no finished signal, so it is reported here. A crash
    // does emit one, and the handler above reports it as false.
    if (error != QProcess::FailedToStart) return;
    process->deleteLater();
    if (*done) std::exchange(*done, nullptr)(false);
  });
  process->start(program, arguments);
}

namespace {

bool OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }

std::optional<QString> ChooseSaveLocation(QWidget* parent, const QString& proposedName, const QString& filter) {
  const QString folder = ZQLUserFolders::lastUsedOr(ZQLUserFolders::documents());
  const QString chosen = QFileDialog::getSaveFileName(parent, QString(), QDir(folder).filePath(proposedName), filter);
  // A cancelled dialog returns an empty name; the last used folder then stays as it was.
  if (chosen.isEmpty()) return std::nullopt;
  ZQLUserFolders::noteUsed(chosen);
  return chosen;
}

struct Seams {
  ZQLReportExport::ProgramRunner runner = ZQLReportExport::runProgram;
  ZQLReportExport::UrlOpener opener = OpenUrl;
  ZQLReportExport::SaveChooser chooser = ChooseSaveLocation;
};

Seams& Current() {
  static Seams seams;
  return seams;
}

}  // namespace

QStringList ZQLReportExport::xdgEmailArguments(const ZQLMailMessage& message) {
  QStringList arguments{"--utf8", "--subject", QString::fromStdString(message.subject), "--body",
                        QString::fromStdString(message.body)};
  // The options come in pairs of flag and value, and the recipient follows them as the one bare
  // argument.
  if (message.attachment) arguments << "--attach" << QString::fromStdString(message.attachment->string());
  arguments << QString::fromStdString(message.recipient);
  return arguments;
}

QUrl ZQLReportExport::mailtoUrl(const ZQLMailMessage& message) {
  QUrl url;
  url.setScheme("mailto");
  url.setPath(QString::fromStdString(message.recipient));
  QUrlQuery query;
  const auto encoded = [](const std::string& text) {
    // Encoding the values first keeps their own separators from splitting the query: "a & b"
    // becomes "a%20%26%20b".
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(text)));
  };
  query.setQueryItems({{"subject", encoded(message.subject)}, {"body", encoded(message.body)}});
  url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
  return url;
}

void ZQLReportExport::composeMail(const ZQLMailMessage& message, std::function<void(MailOutcome)> done) {
  // The opener is copied now because the runner may answer later, when a ScopedSeams has already
  // put other functions in place.
  const UrlOpener opener = Current().opener;
  const QUrl fallback = mailtoUrl(message);
  Current().runner("xdg-email", xdgEmailArguments(message), [opener, fallback, done](bool composed) {
    MailOutcome outcome = MailOutcome::Composed;
    if (!composed) outcome = opener(fallback) ? MailOutcome::OpenedWithoutAttachment : MailOutcome::Failed;
    if (done) done(outcome);
  });
}

std::optional<QString> ZQLReportExport::chooseSaveLocation(QWidget* parent, const QString& proposedName,
                                                           const QString& filter) {
  return Current().chooser(parent, proposedName, filter);
}

ZQLReportExport::ScopedSeams::ScopedSeams(ProgramRunner runner, UrlOpener opener, SaveChooser chooser)
    : mRunner(Current().runner), mOpener(Current().opener), mChooser(Current().chooser) {
  if (runner) Current().runner = std::move(runner);
  if (opener) Current().opener = std::move(opener);
  if (chooser) Current().chooser = std::move(chooser);
}

ZQLReportExport::ScopedSeams::~ScopedSeams() {
  Current().runner = std::move(mRunner);
  Current().opener = std::move(mOpener);
  Current().chooser = std::move(mChooser);
}
