// Self-update: the update-manifest check, the verified installer download, the installer
// launch and opening web links.
//
// Callers: the command layer (update_check, update_download, update_install, open_external).
// check_update and download_update block for the whole HTTPS exchange: run them on a
// worker of the blocking pool, never on the window's main loop. launch_installer and
// open_url return as soon as the system has started the child process; they may run on
// the main loop. Every call may come from any thread; the only shared state is the record
// of the last installer this run downloaded (guarded inside the module).
//
// All failures are one text meant for the user, to be shown unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/event_sink.h"
#include "util/result.h"

namespace pelko {

// The platform entry this build looks up in the manifest's "platforms" map.
inline constexpr char kUpdatePlatform[] = "windows-x86_64";

// The outcome of an update check.
struct UpdateStatus {
  std::string current;   // the running version, exactly as passed in
  std::string latest;    // the manifest's version as written
  bool available = false;  // latest is newer than current
  std::string notes;
  std::string pub_date;  // "pubDate" on the wire
  std::string url;       // effective installer address (may be empty when !available)
  uint64_t size = 0;     // effective installer size in bytes
  std::string sha256;    // effective expected digest (hex text, may be empty)
  std::string source;    // the manifest address the check was given
};

// Compact JSON object with the keys current, latest, available, notes, pubDate, url,
// size, sha256, source, in that order.
std::string update_status_json(const UpdateStatus& status);

// HTTPS client settings shared by the check and the download. Only https:// addresses
// are requested, certificates are always verified, redirects (at most 5) are followed
// to https:// addresses only, and only a final 2xx status counts as success.
struct HttpsOptions {
  // PEM file of trusted roots; empty = the system's trust store.
  std::string ca_file;
  std::chrono::milliseconds connect_timeout{8000};
  // Longest the connection may stay silent while a response is expected or read.
  std::chrono::milliseconds read_timeout{45000};
};

// Fetches the manifest at manifest_url (with "t=<now ms>" appended), picks this
// platform's download and compares versions. manifest_url is used untrimmed; a blank
// one fails before any network use. No state is changed.
Result<UpdateStatus> check_update(const std::string& current_version,
                                  const std::string& manifest_url,
                                  const HttpsOptions& https = {});

struct DownloadOptions {
  // Folder that receives installers; empty = the "updates" folder of the data folder.
  // Created (0700) when missing.
  std::filesystem::path updates_dir;
  HttpsOptions https;
};

// Downloads the installer at url into the updates folder under a name derived from
// file_name (last path piece, unsafe characters replaced, ".exe" ensured), streaming
// through a ".part" file that replaces the final file by one rename only after the size
// and checksum tests passed. Sends "update:progress" {done,total} through events at most
// every 120 ms and once at the end, from the calling thread.
// sha256: expected hex digest; absent or blank = not checked (the file is saved, but
// launch_installer will refuse to start it).
// Returns the saved installer's path.
Result<std::string> download_update(EventSink& events, const std::string& url,
                                    const std::string& file_name,
                                    const std::optional<std::string>& sha256,
                                    const DownloadOptions& options = {});

// Starts the installer at path (as the page sent it) with the arguments "/UPDATE", "/S",
// "/R", in a new session, without waiting for it. Only the installer that the last
// successful download of this run saved and verified against a checksum is started, and
// only while it is still that same file.
Status launch_installer(const std::string& path);

// Opens a web link with the desktop's default handler (xdg-open), without waiting.
// REQUIRES: url begins with "https://" or "http://" (the caller checks the scheme).
Status open_url(const std::string& url);

}  // namespace pelko
