#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Hands the files named on a second start's command line to the program that already runs, over
// a local socket of the user's own: an owner-only socket in a folder that only the user may
// write to (the runtime folder, or a private folder of mode 0700 in the temporary folder). The
// client sends nothing before it has seen that the listening program runs under its own user id.
//
// Wire form of one hand-over, client to server: "VRCF", then a 32-bit big-endian count of
// paths, then for each path a 32-bit big-endian length and that many bytes of UTF-8; the server
// answers the one byte "1" once it has taken the whole message. At most kMaxPaths paths of at
// most kMaxPathBytes bytes each; anything else ends the connection unanswered.
class ZQLFileHandover {
 public:
  static constexpr size_t kMaxPaths = 256;
  static constexpr size_t kMaxPathBytes = 4096;

  // The paths of a command line: every argument that is not an option (a leading "-") and not
  // the value of "--simulate", made absolute against the current folder.
  static std::vector<std::string> FilesOfCommandLine(int argc, const char* const* argv);

  // The socket of this user's program: "$XDG_RUNTIME_DIR/Velmark-Ruvodezu-Camera.files", or,
  // without an absolute runtime folder, "files" in the private folder
  // "<temporary folder>/Velmark-Ruvodezu-Camera-<user id>" (made by Server::Listen).
  static std::string DefaultServerName();

  // Sends the paths to the program listening on serverName; true once it has taken them, false
  // when none listens, it did not answer within timeoutMs, or it runs under another user id (then
  // nothing is sent and the refusal is logged). Needs no application object.
  static bool HandOver(const std::vector<std::string>& paths, const std::string& serverName, int timeoutMs = 3000);

  enum class Parsed { Incomplete, Complete, Invalid };
  // Reads one hand-over from the bytes received so far.
  static Parsed Parse(std::string_view bytes, std::vector<std::string>& paths);
  static std::string Encode(const std::vector<std::string>& paths);

  // Listens for hand-overs while it lives; the paths of each reach `received` on the thread of
  // the event loop that runs it (the main thread). A socket left behind by a program that ended
  // is replaced; when another program listens, Listen fails. The socket's folder is made (mode
  // 0700) when it is missing; Listen refuses a folder that is not the user's own or that others
  // may write to.
  class Server {
   public:
    explicit Server(std::function<void(std::vector<std::string>)> received);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // False (and logged) when the name is taken by a running program or cannot be listened on.
    bool Listen(const std::string& serverName);

   private:
    struct State;
    std::unique_ptr<State> mState;
  };
};
