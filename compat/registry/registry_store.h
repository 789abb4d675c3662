// The process's copy of the store file, kept in step with the file on disk.
#pragma once

#include <functional>
#include <string>

#include "compat/base/types.h"
#include "compat/registry/registry_tree.h"

struct stat;

namespace compat::reg {

// The folder of the store from the environment: HAULSERV_REGISTRY, else
// $XDG_CONFIG_HOME/haulserv, else ~/.config/haulserv; empty when no home is known.
std::string StoreFolder();
std::string StoreFilePath(const std::string& folder);

class StoreFile {
 public:
  // Makes Tree() the content of the file now in the store folder (re-read only when the file
  // was replaced). A missing file is an empty store. ERROR_SUCCESS, ERROR_BADDB (malformed),
  // ERROR_CANTREAD or ERROR_CANTOPEN (no store folder).
  DWORD Refresh();

  // Under the cross-process lock: refreshes, runs `change` on the tree and, when it succeeded
  // and set `changed`, writes the tree back atomically. After a failed write the tree is
  // re-read on the next call, so it never shows what the file does not hold.
  DWORD Update(const std::function<DWORD(Tree& tree, bool& changed)>& change);

  // A transaction: Begin takes the cross-process lock and refreshes; until End, Refresh
  // keeps the tree and Update changes only the tree. End writes it once when keep is set and
  // something changed, else drops the changes, and lets the lock go.
  DWORD Begin();
  DWORD End(bool keep);
  bool InTransaction() const { return lockFd_ >= 0; }

  Tree& Current() { return tree_; }

 private:
  struct Stamp {
    bool exists = false;
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Stamp StampOf(const struct stat& st);
  DWORD Load(const std::string& path);
  DWORD Write(const std::string& folder);

  std::string folder_;
  Tree tree_;
  bool valid_ = false;  // tree_ is the content of the file stamped stamp_
  Stamp stamp_;
  bool badKnown_ = false;  // the file stamped badStamp_ is known to be malformed
  Stamp badStamp_;
  uint64_t tempSerial_ = 0;
  int lockFd_ = -1;        // held from Begin to End
  bool pending_ = false;   // the tree holds changes the file does not
};

}  // namespace compat::reg
