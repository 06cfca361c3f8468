// folder_claims.h: which of several walks over one cabinet decodes which
// folder.
//
// Every walk reads the whole file list; the first walk to meet a folder
// takes it, and the others pass over that folder's files.  So each folder is
// decoded by exactly one walk, and a walk that finishes a short folder early
// goes on to take the next untaken one.  Safe to call from any thread.
#ifndef ORBIVANE_PARALLEL_FOLDER_CLAIMS_H_
#define ORBIVANE_PARALLEL_FOLDER_CLAIMS_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <mutex>

namespace parallel {

class FolderClaims {
 public:
  // True when `folder` belongs to `walk`: taken by it now or earlier.
  bool Take(uint32_t folder, size_t walk);

 private:
  std::mutex lock_;
  std::map<uint32_t, size_t> owners_;
};

}  // namespace parallel

#endif  // ORBIVANE_PARALLEL_FOLDER_CLAIMS_H_
