#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ZQLFileModel;

// What the preview pane of the selected recordings asks of the source browser: every file
// operation of the pane goes through it. Called on the main thread unless said otherwise.
class ZQLSourcesPreviewViewControllerDelegate {
 public:
  using Models = std::vector<std::shared_ptr<ZQLFileModel>>;
  // Hash lines ("<type>: <hash>"), the path the report is about and the progress from 0 to 1;
  // may be called on any thread.
  using HashProgress = std::function<void(std::vector<std::string> lines, std::string path, double progress)>;

  virtual ~ZQLSourcesPreviewViewControllerDelegate() = default;

  // Empties the browser's selection, which empties the pane.
  virtual void clearSelection() = 0;
  // Opens one local item in the session.
  virtual void openItem(const std::shared_ptr<ZQLFileModel>& item) = 0;
  // The known hash lines of the item, each ending with "\n"; none when no hash is known.
  virtual std::optional<std::string> getCachedSHA(const std::shared_ptr<ZQLFileModel>& item) = 0;
  // The hash type (a file extension) and the text of the item's hash file; both empty when none
  // is known.
  virtual std::pair<std::string, std::string> getCachedSHAFile(const std::shared_ptr<ZQLFileModel>& item) = 0;
  // Calculates the item's hashes, reporting to the block; may block until the calculation ends.
  // Called off the main thread.
  virtual void calculateSHA(const std::shared_ptr<ZQLFileModel>& item, HashProgress progress) = 0;
  // Whether the item (a group through its parts) may go to the Trash: a file of this computer's
  // listing, not on removable storage. A server's files are deleted by the server.
  virtual bool mayMoveToTrash(const std::shared_ptr<ZQLFileModel>& item) = 0;
  // Deletes the items (a group through its parts): to the Trash, or permanently.
  virtual void deleteItems(const Models& items, bool toTrash) = 0;
  // Downloads remote items to this computer.
  virtual void downloadItems(const Models& items) = 0;
};
