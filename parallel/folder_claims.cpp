// folder_claims.cpp: FolderClaims (see folder_claims.h).
#include "parallel/folder_claims.h"

namespace parallel {

bool FolderClaims::Take(uint32_t folder, size_t walk) {
  std::lock_guard<std::mutex> hold(lock_);
  // emplace leaves an existing entry untouched, so a later walk reads back the first owner's
  // number.
  auto [it, inserted] = owners_.emplace(folder, walk);
  (void)inserted;
  return it->second == walk;
}

}  // namespace parallel
