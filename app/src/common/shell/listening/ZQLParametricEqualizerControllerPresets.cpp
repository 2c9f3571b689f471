/*
 * Keeps the equaliser's preset popup, its action menu and its dialogs in step with a preset
 * manager. Choosing a popup item ends in selectPreset, which records the choice and copies the
 * stored config into mEqConfig; showEq goes the other way, looking for a preset that matches
 * mEqConfig and setting the controls from the result. The dialogs open without blocking, so their
 * work runs later in signal handlers. Handlers that store presets empty the popup, update the
 * manager, refill the popup and only then select, because selection searches the popup's rows.
 */
#include <shell/listening/ZQLParametricEqualizerController.h>

#include <shell/controls/ZQLValidatedTextAlertController.h>
#include <shell/widgets/ZQLUserFolders.h>

#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerPresetManager.h>

#include <zqf/error/ZqException.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/log/ZqLog.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

// The preset side of the equaliser panel: the preset popup, the action menu and its dialogs.

namespace {

// The preset type of a popup item; separators have none.
constexpr int kPresetTypeRole = Qt::UserRole + 1;

// Formats in two passes: the first call only measures, the second writes into a buffer with one
// extra byte for the terminator, which the resize drops again. For "%lu" with 12 the size is 2,
// the buffer 3 and the result "12". A negative size from a format error becomes 0 and yields an
// empty string. Arguments go through C varargs, so a std::string has to be passed as c_str().
std::string Printf(const char* format, auto... arguments) {
  const int size = std::snprintf(nullptr, 0, format, arguments...);
  std::string text(static_cast<size_t>(std::max(size, 0)) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, arguments...);
  text.resize(static_cast<size_t>(std::max(size, 0)));
  return text;
}

}  // namespace

// Presets.

bool ZQLParametricEqualizerController::isMarker(const PresetIdentifier& preset) {
  // The marker stands for "no preset selected": the settings in use match no stored preset. Both
  // type and name are compared, so a system preset named "*" would not count as the marker.
  return preset.type == PresetManager::UserPreset && preset.name == "*";
}

// Resets only mLastUserSelectedPreset. mLastNonUnsavedPreset is left alone, so alertDidLoad can
// still propose the name of the preset that was edited.
void ZQLParametricEqualizerController::clearUserSelectedPreset() {
  mLastUserSelectedPreset = {PresetManager::UserPreset, "*"};
}

void ZQLParametricEqualizerController::AddPresetItem(const PresetIdentifier& preset) {
  mPresetPopop->addItem(QString::fromStdString(preset.name));
  // The type goes on the row just appended, at count() - 1. Text and type together identify a
  // preset, because a system and a user preset may share a name.
  mPresetPopop->setItemData(mPresetPopop->count() - 1, static_cast<int>(preset.type), kPresetTypeRole);
}

// Appends to whatever the popup already holds, so a rebuild has to call clearPresetMenu first or
// the rows appear twice. System presets come before user presets, and the separator is added only
// when there is a user preset to follow it.
void ZQLParametricEqualizerController::populatePresetMenu() {
  if (!mPresetManager) return;
  for (const std::string& name : mPresetManager->GetPresetNames(PresetManager::SystemPreset)) {
    AddPresetItem({PresetManager::SystemPreset, name});
  }
  const std::set<std::string> user = mPresetManager->GetPresetNames(PresetManager::UserPreset);
  if (!user.empty()) {
    mPresetPopop->insertSeparator(mPresetPopop->count());
    for (const std::string& name : user) AddPresetItem({PresetManager::UserPreset, name});
  }
}

// Signals are blocked because clearing changes the current index, which listeners could otherwise
// take for a choice of preset.
void ZQLParametricEqualizerController::clearPresetMenu() {
  const QSignalBlocker blocker(mPresetPopop);
  mPresetPopop->clear();
}

// Reads the presets back from the popup in display order. Separators carry no type and are
// skipped, so positions in the result can differ from popup rows: with two system presets, a
// separator and one user preset, the user preset is row 3 in the popup but index 2 here.
std::vector<ZQLParametricEqualizerController::PresetIdentifier>
ZQLParametricEqualizerController::presetMenuIdentifiers() const {
  std::vector<PresetIdentifier> identifiers;
  for (int i = 0; i < mPresetPopop->count(); ++i) {
    const QVariant type = mPresetPopop->itemData(i, kPresetTypeRole);
    if (!type.isValid()) continue;
    identifiers.push_back(
        {static_cast<PresetManager::PresetType>(type.toInt()), mPresetPopop->itemText(i).toStdString()});
  }
  return identifiers;
}

// Moves the popup to the row whose type and name both match, without loading anything. No preset,
// or one that has no row, leaves index -1, which shows the popup with nothing selected. Blocking
// the signals keeps this change from looking like a change made by the user.
void ZQLParametricEqualizerController::SelectPresetItem(const std::optional<PresetIdentifier>& preset) {
  const QSignalBlocker blocker(mPresetPopop);
  if (preset) {
    for (int i = 0; i < mPresetPopop->count(); ++i) {
      const QVariant type = mPresetPopop->itemData(i, kPresetTypeRole);
      if (type.isValid() && type.toInt() == static_cast<int>(preset->type) &&
          mPresetPopop->itemText(i).toStdString() == preset->name) {
        mPresetPopop->setCurrentIndex(i);
        return;
      }
    }
  }
  mPresetPopop->setCurrentIndex(-1);
}

void ZQLParametricEqualizerController::PresetItemActivated(int index) {
  const QVariant type = mPresetPopop->itemData(index, kPresetTypeRole);
  // An index of -1 or a separator has no type, so neither leads to a selection.
  if (!type.isValid()) return;
  const std::string name = mPresetPopop->itemText(index).toStdString();
  if (type.toInt() == PresetManager::SystemPreset) {
    systemPresetSelected(name);
  } else {
    userPresetSelected(name);
  }
}

void ZQLParametricEqualizerController::systemPresetSelected(const std::string& name) {
  selectPreset({PresetManager::SystemPreset, name});
}

void ZQLParametricEqualizerController::userPresetSelected(const std::string& name) {
  selectPreset({PresetManager::UserPreset, name});
}

// The common end of each route that selects a preset. It sets the three records of the choice to
// the same value, moves the popup, then loads the config. The row must already be in the popup, or
// SelectPresetItem shows no selection.
void ZQLParametricEqualizerController::selectPreset(const PresetIdentifier& preset) {
  mLastUserSelectedPreset = preset;
  mLastNonUnsavedPreset = preset;
  mActivePresetMenuItem = preset;
  SelectPresetItem(mActivePresetMenuItem);
  if (mPresetManager && mEqConfig) {
    // While this flag is set, showEq returns before matching, so a refresh triggered by Copy can't
    // judge a half-copied config and replace the selection. The exception is caught inside the
    // flagged stretch so that the flag is reset after a failed load too.
    mPresetIsBeingLoaded = true;
    try {
      mEqConfig->Copy(mPresetManager->GetEqualizerConfigForPreset(preset));
    } catch (const std::exception& error) {
      ZqPrintError("%s", error.what());
    }
    mPresetIsBeingLoaded = false;
  }
  updatePresetsMenu();
}

void ZQLParametricEqualizerController::selectDefaultSystemPreset() {
  if (!mPresetManager) return;
  const std::set<std::string> names = mPresetManager->GetPresetNames(PresetManager::SystemPreset);
  if (names.empty()) return;
  // Falls back to the first name in sorted order when mDefaultPreset isn't a system preset: with
  // "Bass" and "Flat" stored and a default of "Rock", "Bass" is selected.
  selectPreset({PresetManager::SystemPreset, names.count(mDefaultPreset) != 0 ? mDefaultPreset : *names.begin()});
}

void ZQLParametricEqualizerController::SetPresetControlsShown(bool popup, bool actions) {
  mPresetPopop->setVisible(popup);
  mPresetActionControl->setVisible(actions);
}

// Derives the selection from mEqConfig rather than from the last click, so editing a value by hand
// moves the panel to the unsaved state, and editing it back finds the preset again. The mode and
// the visibility of the controls are updated even during a load; the enabled states and the
// matching wait until it is over.
void ZQLParametricEqualizerController::showEq() {
  mShowingEq = true;
  SelectModeItem(kModeEqualizer);
  SetPresetControlsShown(true, !disclosureIsClosed());
  if (mPresetIsBeingLoaded) return;
  mPresetPopop->setEnabled(mEditable);
  mEqModePopop->setEnabled(mEditable);
  if (!mPresetManager || !mEqConfig) return;
  const bool anyUser = !mPresetManager->GetPresetNames(PresetManager::UserPreset).empty();
  const std::set<PresetIdentifier> matching = mPresetManager->GetPresetsMatchingConfig(mEqConfig, false);
  if (!matching.empty()) {
    // Several presets can hold equal settings; the first in the set's order is taken as the
    // selected one.
    mLastUserSelectedPreset = *matching.begin();
    mActivePresetMenuItem = mLastUserSelectedPreset;
    const bool user = mLastUserSelectedPreset.type == PresetManager::UserPreset;
    mPresetActionDeleteMenuItem->setEnabled(user);
    // The settings are already stored under a name here, so there is nothing new to save. Delete
    // and export apply to user presets only.
    mPresetActionSaveAsMenuItem->setEnabled(false);
    mPresetActionImportMenuItem->setEnabled(true);
    mPresetActionExportMenuItem->setEnabled(user);
    mPresetActionExportAllMenuItem->setEnabled(anyUser);
    mPresetClearPresetsMenuItem->setEnabled(anyUser);
    SelectPresetItem(mActivePresetMenuItem);
  } else {
    // Evaluated before clearUserSelectedPreset below puts the marker in place; after that call the
    // condition would be false in each case.
    mPresetActionDeleteMenuItem->setEnabled(mLastUserSelectedPreset.type == PresetManager::UserPreset &&
                                            !isMarker(mLastUserSelectedPreset));
    mPresetActionSaveAsMenuItem->setEnabled(true);
    mPresetActionImportMenuItem->setEnabled(true);
    mPresetActionExportMenuItem->setEnabled(false);
    mPresetActionExportAllMenuItem->setEnabled(false);
    mPresetClearPresetsMenuItem->setEnabled(anyUser);
    clearUserSelectedPreset();
    SelectPresetItem(std::nullopt);
  }
}

void ZQLParametricEqualizerController::hideEq() {
  mShowingEq = false;
  SetPresetControlsShown(false, false);
}

QMessageBox* ZQLParametricEqualizerController::currentAlert() const { return mCurrentAlert.data(); }

QFileDialog* ZQLParametricEqualizerController::currentFilePanel() const { return mCurrentFilePanel.data(); }

QWidget* ZQLParametricEqualizerController::SheetWindow() {
  QWidget* top = window();
  return top != nullptr ? top : this;
}

// Builds a window-modal message box but doesn't show it: the caller connects its handler first and
// then calls open(). The first label gets the accept role and the rest the reject role, which is
// why callers take buttons().value(0) as the confirming button. An empty list gives a single
// standard OK button. The box deletes itself on closing.
QMessageBox* ZQLParametricEqualizerController::Alert(const QString& message, const QString& informative,
                                                     const QStringList& buttons) {
  auto* alert = new QMessageBox(SheetWindow());
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->setText(message);
  alert->setInformativeText(informative);
  if (buttons.isEmpty()) {
    alert->addButton(QMessageBox::Ok);
  }
  for (int i = 0; i < buttons.size(); ++i) {
    alert->addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
  }
  mCurrentAlert = alert;
  return alert;
}

// Deletes from the manager first and returns on failure, so the popup never loses a row whose
// preset is still stored.
void ZQLParametricEqualizerController::deletePresetAction() {
  if (mLastUserSelectedPreset.type != PresetManager::UserPreset) {
    ZqPrintError("%s received delete action for system preset.",
                 "-[ZQLParametricEqualizerController deletePresetAction:]");
    return;
  }
  if (!mPresetManager) return;
  try {
    mPresetManager->DeleteUserPreset(mLastUserSelectedPreset.name);
  } catch (const std::exception& error) {
    // The marker names no preset: the selection was edited away already.
    ZqPrintError("%s", error.what());
    return;
  }
  for (int i = 0; i < mPresetPopop->count(); ++i) {
    const QVariant type = mPresetPopop->itemData(i, kPresetTypeRole);
    if (type.isValid() && type.toInt() == PresetManager::UserPreset &&
        mPresetPopop->itemText(i).toStdString() == mLastUserSelectedPreset.name) {
      // Removing the current row makes the combo box move to another one. With signals blocked,
      // that move isn't announced as a new choice.
      const QSignalBlocker blocker(mPresetPopop);
      mPresetPopop->removeItem(i);
      break;
    }
  }
  // An empty name makes alertDidLoad offer a fresh name instead of the deleted one. The marker is
  // set only now because the loop above still needed the old name.
  mLastNonUnsavedPreset.name.clear();
  clearUserSelectedPreset();
  SelectPresetItem(std::nullopt);
  updatePresetsMenu();
}

// Creates a new dialog for each save and schedules a previous one for deletion. This object is its
// delegate: alertDidLoad fills in the texts and isTextInputValid checks the name, while the
// finished signal leads to saveAsSheetEnded.
void ZQLParametricEqualizerController::saveAsPresetAction() {
  if (!mTextInputController.isNull()) mTextInputController->deleteLater();
  mTextInputController = new ZQLValidatedTextAlertController(SheetWindow());
  mTextInputController->setAttribute(Qt::WA_DeleteOnClose);
  mTextInputController->setDelegate(this);
  connect(mTextInputController, &QDialog::finished, this, [this](int result) { saveAsSheetEnded(result); });
  mTextInputController->beginSheet(SheetWindow());
}

void ZQLParametricEqualizerController::alertDidLoad(ZQLValidatedTextAlertController& alert) {
  // Proposes the name of the user preset that was last selected, even if its settings have been
  // edited since. Accepting it unchanged leads to the overwrite question in saveAsSheetEnded.
  if (mLastNonUnsavedPreset.type == PresetManager::UserPreset && !mLastNonUnsavedPreset.name.empty()) {
    alert.textField()->setText(QString::fromStdString(mLastNonUnsavedPreset.name));
    alert.titleLabel()->setText("Save EQ user filter preset");
    alert.descriptionLabel()->setText("Enter filter preset name");
    alert.okButton()->setText("Save");
    alert.cancelButton()->setText("Cancel");
    return;
  }
  std::string proposal = "User filter";
  const std::set<std::string> user =
      mPresetManager ? mPresetManager->GetPresetNames(PresetManager::UserPreset) : std::set<std::string>{};
  // Counts up until the name is free. With "User filter" and "User filter 1" stored, the first
  // pass gives "User filter 1", the second "User filter 2", and the loop ends there.
  for (int n = 1; user.count(proposal) != 0; ++n) proposal = "User filter " + std::to_string(n);
  alert.textField()->setText(QString::fromStdString(proposal));
  alert.titleLabel()->setText("Create new EQ user filter preset");
  alert.descriptionLabel()->setText("Enter filter preset name");
  alert.okButton()->setText("Create");
  alert.cancelButton()->setText("Cancel");
}

// Reports the first rule broken, so ".a/b" gets the message about the leading dot and not the one
// about the slash. The label is set for valid text too, since the empty message wipes an earlier
// error.
bool ZQLParametricEqualizerController::isTextInputValid(const QString& text) {
  QString message;
  if (text.isEmpty()) {
    message = "Name can't be empty";
  } else if (text.startsWith('.')) {
    message = "Name can't begin with \".\"";
  } else if (text.contains(':') || text.contains('/')) {
    message = "Name can't contain \":\" or \"/\"";
  }
  if (!mTextInputController.isNull() && mTextInputController->errorLabel() != nullptr) {
    mTextInputController->errorLabel()->setText(message);
  }
  return message.isEmpty();
}

// A result of 1 is QDialog::Accepted; anything else leaves the presets untouched. A name already
// in use is handed to the overwrite alert, whose own handler does the storing if the user
// confirms.
void ZQLParametricEqualizerController::saveAsSheetEnded(int result) {
  if (result != 1 || mTextInputController.isNull() || !mPresetManager || !mEqConfig) return;
  ZqPrintMessage("NSModalResponseOK");
  const std::string name = mTextInputController->textField()->text().toStdString();
  if (mPresetManager->GetPresetNames(PresetManager::UserPreset).count(name) != 0) {
    displayOverwriteWarningWithPresetName(name);
    return;
  }
  // The rows are about to go, so no item counts as active until selectPreset sets one again. The
  // refill has to come before that call, which looks for the new name among the rows.
  mActivePresetMenuItem.reset();
  clearPresetMenu();
  try {
    mPresetManager->StoreEqualizerConfigAsUserPreset(name, mEqConfig);
  } catch (const std::exception& error) {
    ZqPrintError("%s", error.what());
  }
  populatePresetMenu();
  selectPreset({PresetManager::UserPreset, name});
}

void ZQLParametricEqualizerController::savePresetAction() {
  displayOverwriteWarningWithPresetName(mLastUserSelectedPreset.name);
}

// Returns as soon as the alert is open. The handler therefore keeps its own copy of the name, and
// checks the manager and config again at the click because they may have been unset meanwhile. It
// stores mEqConfig as it is at that moment, not as it was when the question appeared.
void ZQLParametricEqualizerController::displayOverwriteWarningWithPresetName(const std::string& name) {
  QMessageBox* alert =
      Alert(QString::fromStdString(Printf("Overwrite existing user filter preset \"%s\"?", name.c_str())),
            "You can't undo this action.", {"Overwrite", "Cancel"});
  QAbstractButton* overwrite = alert->buttons().value(0);
  connect(alert, &QMessageBox::buttonClicked, this, [this, name, overwrite](QAbstractButton* button) {
    if (button != overwrite || !mPresetManager || !mEqConfig) return;
    // The store replaces the preset's file in one step; deleting it first would lose the preset
    // to a save cut short.
    mActivePresetMenuItem.reset();
    clearPresetMenu();
    try {
      mPresetManager->StoreEqualizerConfigAsUserPreset(name, mEqConfig);
    } catch (const std::exception& error) {
      ZqPrintError("%s", error.what());
    }
    populatePresetMenu();
    selectPreset({PresetManager::UserPreset, name});
  });
  alert->open();
}

void ZQLParametricEqualizerController::importPresetAction() {
  auto* panel = new QFileDialog(SheetWindow(), "Import EQ user filter preset(s).");
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setFileMode(QFileDialog::ExistingFiles);
  panel->setNameFilter(QString("EQ presets (*.%1)").arg(QString::fromStdString(presetFileExtension())));
  panel->setLabelText(QFileDialog::LookIn, "Import EQ user filter preset(s).");
  ZQLUserFolders::startIn(*panel, ZQLUserFolders::documents());
  mCurrentFilePanel = panel;
  connect(panel, &QFileDialog::filesSelected, this,
          [this](const QStringList& files) { importPresetsFromUrlList(files, mPresetManager); });
  panel->open();
}

// Works in two stages: the chosen files are first parsed into one shared importData, and storing
// happens only after a click in the alert. A file that fails doesn't stop the others; it is listed
// in the alert instead. The sets sort the paths and show a repeated one once.
void ZQLParametricEqualizerController::importPresetsFromUrlList(const QStringList& paths,
                                                                const std::shared_ptr<PresetManager>& presetManager) {
  if (!presetManager) return;
  auto importData = std::make_shared<PresetManager::PresetImportData>();
  std::set<std::string> invalid;
  std::set<std::string> wrongVersion;
  for (const QString& path : paths) {
    const std::string file = path.toStdString();
    try {
      auto stream = std::make_shared<ZqFileIoStream>(file, ZqStream::Read);
      presetManager->ParseImportStreamForNewOrNonMatchingPresets(stream, importData);
    } catch (const EqPresetWrongVersionException&) {
      wrongVersion.insert(file);
    } catch (const std::exception&) {
      invalid.insert(file);
    }
  }
  std::string invalidList;
  for (const std::string& file : invalid) invalidList += file + "\n";
  std::string versionList;
  for (const std::string& file : wrongVersion) versionList += file + "\n";
  std::string nameList;
  for (const auto& [name, config] : importData->newPresets) {
    if (!nameList.empty()) nameList += ", ";
    nameList += "\"" + name + "\"";
  }
  const size_t count = importData->newPresets.size();
  QMessageBox* alert = nullptr;
  if (count > 0) {
    const std::string message =
        Printf("Import %lu new %s?", static_cast<unsigned long>(count), count == 1 ? "preset" : "presets");
    // The inner Printf results are temporaries, but they live until the end of this full
    // statement, so their c_str() pointers hold while the outer call formats. For one new preset
    // "A" and no failed files, the title is "Import 1 new preset?" and the text ends after "A", as
    // both optional parts are empty.
    const std::string informative = Printf(
        "These presets will be imported: %s%s%s", nameList.c_str(),
        invalidList.empty() ? "" : Printf("\n\nInvalid files: %s", invalidList.c_str()).c_str(),
        versionList.empty() ? ""
                            : Printf("\n\nFiles with unrecognized version format: %s", versionList.c_str()).c_str());
    alert = Alert(QString::fromStdString(message), QString::fromStdString(informative), {"Import", "Cancel"});
  } else {
    const std::string informative = Printf(
        "%s%s", invalidList.empty() ? "" : Printf("Invalid files: %s\n\n", invalidList.c_str()).c_str(),
        versionList.empty() ? ""
                            : Printf("Files with unrecognized version format: %s\n\n", versionList.c_str()).c_str());
    alert = Alert("No presets to import", QString::fromStdString(informative), {});
  }
  QAbstractButton* first = alert->buttons().value(0);
  // Captures the manager that did the parsing, so the data is stored there even if another one has
  // been bound since. The shared pointers keep both it and importData alive until the alert is
  // gone.
  connect(alert, &QMessageBox::buttonClicked, this, [this, first, importData, presetManager](QAbstractButton* button) {
    if (button != first) return;
    mActivePresetMenuItem.reset();
    clearPresetMenu();
    try {
      presetManager->StoreImportData(importData);
    } catch (const std::exception& error) {
      ZqPrintError("%s", error.what());
    }
    if (mSignalPath) {
      populatePresetMenu();
      // The marker has no row and no stored config, so the popup just shows nothing selected and
      // the edited settings stay as they are. A real preset goes through selectPreset, which loads
      // it again in case the import changed it.
      if (isMarker(mLastUserSelectedPreset)) {
        SelectPresetItem(std::nullopt);
      } else {
        selectPreset(mLastUserSelectedPreset);
      }
    }
  });
  alert->open();
}

void ZQLParametricEqualizerController::exportPresetAction() { exportPresetsToFile({mLastUserSelectedPreset.name}); }

void ZQLParametricEqualizerController::exportAllPresetAction() {
  if (!mPresetManager) return;
  exportPresetsToFile(mPresetManager->GetPresetNames(PresetManager::UserPreset));
}

// Puts the named presets into one file. The first name in sorted order becomes the suggested file
// name, so exporting "Bass" and "Rock" suggests "Bass". The handler holds its own copy of the
// names because the panel outlives this call.
void ZQLParametricEqualizerController::exportPresetsToFile(const std::set<std::string>& names) {
  auto* panel = new QFileDialog(SheetWindow(), QString::fromUtf8("Export EQ filter user preset(s) to\u2026"));
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setWindowModality(Qt::WindowModal);
  panel->setOption(QFileDialog::DontUseNativeDialog);
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  const QString extension = QString::fromStdString(presetFileExtension());
  panel->setNameFilter(QString("EQ presets (*.%1)").arg(extension));
  panel->setDefaultSuffix(extension);
  ZQLUserFolders::startIn(*panel, ZQLUserFolders::documents());
  if (!names.empty()) panel->selectFile(QString::fromStdString(*names.begin()));
  mCurrentFilePanel = panel;
  connect(panel, &QFileDialog::fileSelected, this,
          [this, names](const QString& path) { exportPresetsToPath(names, path); });
  panel->open();
}

void ZQLParametricEqualizerController::exportPresetsToPath(const std::set<std::string>& names, const QString& path) {
  try {
    // Checked before the stream is opened, since opening truncates an existing file. Throwing
    // sends this case through the same failure alert as a write error.
    if (!mPresetManager) {
      throw ZqException(ZqErrorKind::Unavailable, "No equaliser presets are bound");
    }
    auto stream = std::make_shared<ZqFileIoStream>(path.toStdString(), ZqStream::WriteTruncate);
    mPresetManager->ExportUserPresets(stream, names);
    // Closed explicitly inside the try, so that an exception raised while closing still leads to
    // the failure alert rather than the success message.
    stream->Close();
  } catch (const std::exception& error) {
    QMessageBox* alert = Alert("Failed to export EQ filter user preset(s)", QString::fromUtf8(error.what()), {"Ok"});
    alert->setWindowModality(Qt::ApplicationModal);
    alert->open();
    return;
  }
  // Chooses the wording: 3 names give "3 presets were exported to", 1 name gives "1 preset was
  // exported to".
  const bool several = names.size() >= 2;
  QMessageBox* alert =
      Alert(QString::fromStdString(Printf("%s sucessfully exported", several ? "Presets" : "Preset")),
            QString::fromStdString(Printf("%lu %s exported to %s", static_cast<unsigned long>(names.size()),
                                          several ? "presets were" : "preset was", path.toStdString().c_str())),
            {});
  alert->open();
}

void ZQLParametricEqualizerController::clearUserPresetsAction() {
  QMessageBox* alert =
      Alert("Are you sure you want to clear all user presets?", "You can't undo this action.", {"Clear", "Cancel"});
  QAbstractButton* clear = alert->buttons().value(0);
  connect(alert, &QMessageBox::buttonClicked, this, [this, clear](QAbstractButton* button) {
    if (button != clear || !mPresetManager) return;
    for (const std::string& name : mPresetManager->GetPresetNames(PresetManager::UserPreset)) {
      if (name == mLastUserSelectedPreset.name) clearUserSelectedPreset();
      // The try is inside the loop so that one failed deletion doesn't keep the rest. A preset
      // that couldn't be deleted shows up again, because the popup is refilled from the manager's
      // names.
      try {
        mPresetManager->DeleteUserPreset(name);
      } catch (const std::exception&) {
        // Skipped: the next one follows.
      }
    }
    mLastNonUnsavedPreset.name.clear();
    mActivePresetMenuItem.reset();
    clearPresetMenu();
    populatePresetMenu();
    updatePresetsMenu();
    // The marker here means the selected preset was among those cleared, or nothing was selected
    // before; the current settings are then kept without a selected row. Otherwise the selection,
    // such as a system preset, is chosen again because the rebuilt popup has lost it.
    if (isMarker(mLastUserSelectedPreset)) {
      SelectPresetItem(std::nullopt);
    } else {
      selectPreset(mLastUserSelectedPreset);
    }
  });
  alert->open();
}
